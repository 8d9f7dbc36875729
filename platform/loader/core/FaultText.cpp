/*
 * Turns a classified Fault or an abort into English text in a fixed TextBuffer. DescribeFault
 * chooses the wording by kind and names addresses and the module where the kind has them. Every
 * number goes through AppendDigits, and all text goes through Append, which drops whatever does
 * not fit.
 */
#include "FaultText.h"

namespace loader::fault {

namespace {

// Read, and any value outside the enum, both end at the final "Read".
const char* AccessWord(Access access)
{
    switch (access) {
    case Access::Write:
        return "Write";
    case Access::Execute:
        return "Execute";
    case Access::Read:
        break;
    }
    return "Read";
}

// The words of a fault that names neither an instruction nor a module; null
// for the others.
const char* PlainWords(Kind kind)
{
    switch (kind) {
    case Kind::DivisionByZero:
        return "Division by zero";
    case Kind::IntegerOverflow:
        return "Integer overflow";
    case Kind::FloatDivisionByZero:
        return "Floating point division by zero";
    case Kind::FloatOverflow:
        return "Floating point overflow";
    case Kind::FloatUnderflow:
        return "Floating point underflow";
    case Kind::InvalidFloat:
        return "Invalid floating point operation";
    case Kind::StackOverflow:
        return "Stack overflow";
    default:
        return nullptr;
    }
}

}  // namespace

void TextBuffer::Append(const char* text)
{
    // Stops one byte short of the array so that the terminator always fits: with 1024 bytes at
    // most 1023 characters are kept, and the rest of a longer text is dropped.
    while (*text != '\0' && size_ + 1 < sizeof(text_))
        text_[size_++] = *text++;
    text_[size_] = '\0';
}

void TextBuffer::AppendHex(std::uintptr_t value)
{
    // Two digits per byte of a pointer, so 16 on a 64-bit build, with leading zeros.
    AppendDigits(value, static_cast<int>(2 * sizeof value));
}

void TextBuffer::AppendHex32(std::uint32_t value)
{
    AppendDigits(value, 8);
}

void TextBuffer::AppendDigits(std::uintptr_t value, int count)
{
    char digits[2 * sizeof value + 1];
    // Fills from the last digit backwards, one nibble at a time: AppendHex32(0x1A) gives
    // "0000001A". count must not exceed 2 * sizeof value, the size of digits less its terminator.
    for (int i = count - 1; i >= 0; --i) {
        digits[i] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
    digits[count] = '\0';
    Append(digits);
}

void DescribeFault(const Fault& fault, const char* module, TextBuffer& out)
{
    if (const char* words = PlainWords(fault.kind)) {
        out.Append(words);
        return;
    }
    if (fault.kind == Kind::OtherCode) {
        out.Append("Exception 0x");
        out.AppendHex32(fault.code);
        out.Append(" in module '");
        out.Append(module);
        out.Append("'");
        return;
    }
    // Only access violations, bus errors and illegal instructions reach this point, since every
    // other kind returned above.
    out.Append(fault.kind == Kind::AccessViolation ? "Access violation"
               : fault.kind == Kind::BusError      ? "Bus error"
                                                   : "Illegal instruction");
    out.Append(" at address ");
    out.AppendHex(fault.instruction);
    out.Append(" in module '");
    out.Append(module);
    out.Append("'");
    // An illegal instruction names no accessed address, so its text ends after the module.
    if (fault.kind == Kind::IllegalInstruction)
        return;
    out.Append(". ");
    out.Append(AccessWord(fault.access));
    out.Append(" of address ");
    out.AppendHex(fault.address);
}

void DescribeAbort(const char* module, const char* report, TextBuffer& out)
{
    out.Append(module);
    out.Append(" called abort()");
    // report is dereferenced, so it must not be null; an empty report leaves only "called
    // abort()".
    if (*report == '\0')
        return;
    out.Append(": ");
    out.Append(report);
}

}  // namespace loader::fault

#include "FaultText.h"

#include <signal.h>

#include <initializer_list>

namespace loader::fault {

namespace {

// A SIGSEGV this close to the guard area of a thread's stack counts as a
// stack overflow: the access that overflows may reach past the guard area by
// up to one frame.
constexpr std::uintptr_t kOverflowReach = 64 * 1024;

// Linux keeps this gap (stack_guard_gap, 256 pages by default) between a
// growing main-thread stack and the mapping below it. When that mapping lies
// closer than the stack size limit, the stack stops growing this far above
// the lowest address that pthread_getattr_np reports.
constexpr std::uintptr_t kStackGuardGap = 256 * 4096;

// These are the bits of the x86-64 page-fault error code that tell a write
// and an instruction fetch, and the trap number of a page fault. A general
// protection fault (a non-canonical address) carries no such bits.
constexpr unsigned long kWriteAccess = 1UL << 1;
constexpr unsigned long kInstructionFetch = 1UL << 4;
constexpr long kPageFaultTrap = 14;

// True when the fault is the thread running out of stack. Reads memory only.
bool IsStackOverflow(const FaultRecord& fault, const StackBounds& stack)
{
    if (fault.signal != SIGSEGV || stack.low == 0)
        return false;
    const std::uintptr_t reach = stack.guard + kOverflowReach;
    const std::uintptr_t bottom = stack.low > reach ? stack.low - reach : 0;
    return fault.address >= bottom && fault.address < stack.low + kStackGuardGap + kOverflowReach;
}

const char* AccessOf(const FaultRecord& fault)
{
    if (IsInstructionFetch(fault))
        return "Execute";
    if (fault.trap == kPageFaultTrap && (fault.error & kWriteAccess) != 0)
        return "Write";
    return "Read";
}

const char* ArithmeticFault(int code)
{
    switch (code) {
    case FPE_INTDIV:
        return "Division by zero";
    case FPE_INTOVF:
        return "Integer overflow";
    case FPE_FLTDIV:
        return "Floating point division by zero";
    case FPE_FLTOVF:
        return "Floating point overflow";
    case FPE_FLTUND:
        return "Floating point underflow";
    default:
        return "Invalid floating point operation";
    }
}

}  // namespace

void TextBuffer::Append(const char* text)
{
    while (*text != '\0' && size_ + 1 < sizeof(text_))
        text_[size_++] = *text++;
    text_[size_] = '\0';
}

void TextBuffer::AppendHex(std::uintptr_t value)
{
    char digits[17];
    for (int i = 15; i >= 0; --i) {
        digits[i] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
    digits[16] = '\0';
    Append(digits);
}

bool IsInstructionFetch(const FaultRecord& fault)
{
    if (fault.trap == kPageFaultTrap && (fault.error & kInstructionFetch) != 0)
        return true;
    return fault.instruction == fault.address;
}

const char* FaultModule(const FaultRecord& fault, const char* fallback, ModuleName& found)
{
    for (const std::uintptr_t address : {fault.instruction, fault.address, fault.returnAddress}) {
        if (ModuleAt(address, found))
            return found.text;
    }
    return fallback;
}

void DescribeFault(const FaultRecord& fault, const StackBounds& stack, const char* module, TextBuffer& out)
{
    const auto locate = [&](const char* what) {
        out.Append(what);
        out.Append(" at address ");
        out.AppendHex(fault.instruction);
        out.Append(" in module '");
        out.Append(module);
        out.Append("'");
    };
    const auto access = [&] {
        out.Append(". ");
        out.Append(AccessOf(fault));
        out.Append(" of address ");
        out.AppendHex(fault.address);
    };
    switch (fault.signal) {
    case SIGSEGV:
        if (IsStackOverflow(fault, stack)) {
            out.Append("Stack overflow");
            return;
        }
        locate("Access violation");
        access();
        return;
    case SIGBUS:
        locate("Bus error");
        access();
        return;
    case SIGILL:
        locate("Illegal instruction");
        return;
    default:
        out.Append(ArithmeticFault(fault.code));
        return;
    }
}

}  // namespace loader::fault

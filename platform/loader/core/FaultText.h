#pragma once
// The words for a processor fault, built without allocating and without
// reading any memory of the library that faulted, so that they can be built
// inside a signal handler or an exception filter, and after the library's file
// was overwritten.
//
// "Access violation at address 00007F12345678AB in module 'Quilmet.Dll'. Read
// of address 0000000000000000", and likewise for a write or an instruction
// fetch; "Bus error ...", "Illegal instruction ...", "Division by zero" and
// the other arithmetic faults, "Stack overflow", and for an exception code
// that has no words of its own "Exception 0xE0000001 in module 'Quilmet.Dll'";
// for a library that ended its call in abort() "Quilmet.Dll called abort()".
// Addresses have as many digits as a pointer has nibbles. Each backend turns
// what the system reports into a Fault and names the module.

#include <cstddef>
#include <cstdint>

namespace loader::fault {

// The module named when no mapped file holds any address of the fault.
inline constexpr char kUnknownModule[] = "unknown";

enum class Kind {
    AccessViolation,
    BusError,
    IllegalInstruction,
    DivisionByZero,
    IntegerOverflow,
    FloatDivisionByZero,
    FloatOverflow,
    FloatUnderflow,
    InvalidFloat,
    StackOverflow,
    OtherCode,  // An exception code the guard has no words for; `code` holds it.
};

enum class Access { Read, Write, Execute };

// One fault, as the backend classified it.
struct Fault {
    Kind kind;
    Access access;               // For an access violation and a bus error.
    std::uintptr_t instruction;  // The address of the faulting instruction.
    std::uintptr_t address;      // The address the fault names.
    std::uint32_t code;          // For OtherCode.
};

// Fixed-size text built without allocating. Safe to use inside a signal
// handler or an exception filter: it calls nothing. Text beyond the capacity
// is dropped.
class TextBuffer {
public:
    void Append(const char* text);
    // Appends the value as upper-case hexadecimal digits, two per byte of a pointer.
    void AppendHex(std::uintptr_t value);
    // Appends the value as eight upper-case hexadecimal digits.
    void AppendHex32(std::uint32_t value);

    const char* c_str() const { return text_; }
    std::size_t size() const { return size_; }

private:
    void AppendDigits(std::uintptr_t value, int digits);

    char text_[1024] = {};
    std::size_t size_ = 0;
};

// Appends the words for the fault, naming the module given. Calls nothing:
// safe inside a signal handler or an exception filter.
void DescribeFault(const Fault& fault, const char* module, TextBuffer& out);

// Appends "<module> called abort()", and ": <report>" when the report, what
// the runtime said of the abort, is not empty. Calls nothing.
void DescribeAbort(const char* module, const char* report, TextBuffer& out);

}  // namespace loader::fault

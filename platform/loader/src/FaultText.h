#pragma once
// The words for a processor fault, built without allocating and without
// reading any memory of the library that faulted, so that they can be built
// inside a signal handler and after the library's file was overwritten.
//
// "Access violation at address 00007F12345678AB in module 'Quilmet.Dll'. Read
// of address 0000000000000000", and likewise for a write or an instruction
// fetch; "Bus error ...", "Illegal instruction ...", "Division by zero" and
// the other arithmetic faults, "Stack overflow". Modules are named by what the
// loader recorded (ModuleTable.h).

#include <cstddef>
#include <cstdint>

#include "ModuleTable.h"

namespace loader::fault {

// The module named when no mapped file holds any address of the fault.
inline constexpr char kUnknownModule[] = "unknown";

// What the signal handler saw of one fault, copied out of the signal's context.
struct FaultRecord {
    int signal;
    int code;                      // The si_code.
    std::uintptr_t instruction;    // The address of the faulting instruction (RIP).
    std::uintptr_t address;        // The address the fault names (si_addr).
    unsigned long error;           // The page-fault error code.
    long trap;                     // The trap number.
    std::uintptr_t returnAddress;  // For an instruction fetch, the word at the stack pointer; else 0.
};

// The stack of the thread that faulted, for telling an overflow; low is 0 when unknown.
struct StackBounds {
    std::uintptr_t low;    // The lowest usable address of the thread's stack.
    std::uintptr_t high;   // The address just above the thread's stack.
    std::uintptr_t guard;  // The size of the guard area below low.
};

// Fixed-size text built without allocating. Safe to use inside a signal
// handler: it calls nothing. Text beyond the capacity is dropped.
class TextBuffer {
public:
    void Append(const char* text);
    // Appends the value as 16 upper-case hexadecimal digits.
    void AppendHex(std::uintptr_t value);

    const char* c_str() const { return text_; }
    std::size_t size() const { return size_; }

private:
    char text_[1024] = {};
    std::size_t size_ = 0;
};

// True for a fault that fetched an instruction from memory that cannot be executed.
bool IsInstructionFetch(const FaultRecord& fault);

// The module to name for a fault: the one that holds the faulting instruction;
// else the one that holds the fault address; else, for a jump or call into
// memory that belongs to no module, the one the call came from, by the return
// address; else the fallback. The name may be written into found. Runs inside
// signal handlers: async-signal-safe.
const char* FaultModule(const FaultRecord& fault, const char* fallback, ModuleName& found);

// Appends the words for the fault, naming the module given. Runs inside
// signal handlers: it only formats into the buffer.
void DescribeFault(const FaultRecord& fault, const StackBounds& stack, const char* module, TextBuffer& out);

}  // namespace loader::fault

#pragma once
// A processor fault as the guard's signal handler sees it (Linux, x86-64),
// and how it is told apart: which of the portable kinds of FaultText.h it is,
// and which module to name. Nothing here allocates or reads memory of the
// library that faulted, so all of it runs inside signal handlers.

#include <cstdint>

#include "FaultText.h"
#include "ModuleTable.h"

namespace loader::fault {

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

// True for a fault that fetched an instruction from memory that cannot be executed.
bool IsInstructionFetch(const FaultRecord& fault);

// The portable description of the fault.
Fault Classify(const FaultRecord& fault, const StackBounds& stack);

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

#include "FaultRecord.h"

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

Access AccessOf(const FaultRecord& fault)
{
    if (IsInstructionFetch(fault))
        return Access::Execute;
    if (fault.trap == kPageFaultTrap && (fault.error & kWriteAccess) != 0)
        return Access::Write;
    return Access::Read;
}

Kind ArithmeticFault(int code)
{
    switch (code) {
    case FPE_INTDIV:
        return Kind::DivisionByZero;
    case FPE_INTOVF:
        return Kind::IntegerOverflow;
    case FPE_FLTDIV:
        return Kind::FloatDivisionByZero;
    case FPE_FLTOVF:
        return Kind::FloatOverflow;
    case FPE_FLTUND:
        return Kind::FloatUnderflow;
    default:
        return Kind::InvalidFloat;
    }
}

Kind KindOf(const FaultRecord& fault, const StackBounds& stack)
{
    switch (fault.signal) {
    case SIGSEGV:
        return IsStackOverflow(fault, stack) ? Kind::StackOverflow : Kind::AccessViolation;
    case SIGBUS:
        return Kind::BusError;
    case SIGILL:
        return Kind::IllegalInstruction;
    default:
        return ArithmeticFault(fault.code);
    }
}

}  // namespace

bool IsInstructionFetch(const FaultRecord& fault)
{
    if (fault.trap == kPageFaultTrap && (fault.error & kInstructionFetch) != 0)
        return true;
    return fault.instruction == fault.address;
}

Fault Classify(const FaultRecord& fault, const StackBounds& stack)
{
    return Fault{KindOf(fault, stack), AccessOf(fault), fault.instruction, fault.address, 0};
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
    DescribeFault(Classify(fault, stack), module, out);
}

}  // namespace loader::fault

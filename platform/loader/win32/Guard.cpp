// The guard's Win32 backend: an unhandled-exception filter that jumps back
// into the guarded call, the call's state in a TLS slot, and the stack's
// guard page put back after an overflow.
//
// The filter runs only for an exception that nothing else handled: faults
// that the library or the system handle themselves (a read probed by
// IsBadReadPtr, a library's own vectored or frame handler) stay theirs,
// which a vectored handler, running before all of them, cannot tell.
// C++ exceptions of our own compiler unwind into the guarded call's catch
// blocks and never reach the filter, where the unwinder can cross from the
// library into the host (x86_64). Where it cannot (i686, whose modules each
// carry an unwinder of their own), the library's runtime ends the exception
// in std::terminate and abort(), which the guard's SIGABRT handler takes back
// into the call (AbortTrap.h), and the runtime's report names the exception.

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "AbortText.h"
#include "AbortTrap.h"
#include "Endings.h"
#include "ExceptionText.h"
#include "GuardBackend.h"
#include "LastLibrary.h"
#include "LibraryPhase.h"
#include "loader/Guard.h"

namespace {

using loader::win32::CaughtException;

// One guarded body as the filter sees it. It lives in the frame that runs the
// body, and the calling thread's TLS slot points to it while the body runs.
struct ArmedCall {
    void* landing[5];        // __builtin_setjmp's buffer.
    volatile bool active;    // False while the body is paused.
    CaughtException caught;  // Written by the filter before it jumps back.
    char ended[1024];        // For kEndedCode: what the library called.
};

// The process's TLS slots: the running call's ArmedCall and the innermost
// LibraryPhaseMark. TLS slots rather than thread_local, whose MinGW
// implementation may allocate on first use, which the filter must not do
// while the stack has overflowed or the heap's lock is held.
DWORD g_callSlot = TLS_OUT_OF_INDEXES;
DWORD g_phaseSlot = TLS_OUT_OF_INDEXES;

// The filter that was in place before the guard's, written once when the
// guard's goes in. A library's filter that later replaces the guard's is not
// kept, since its code goes away with the library.
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;

// Reads a TLS slot without changing the thread's last error, which the
// code that faulted may still want.
void* SlotValue(DWORD slot)
{
    const DWORD lastError = GetLastError();
    void* value = slot != TLS_OUT_OF_INDEXES ? TlsGetValue(slot) : nullptr;
    SetLastError(lastError);
    return value;
}

// Writes the line for a crash in a library's start-up or shutdown. Runs inside
// the exception filter: formats into a buffer and calls WriteFile.
void ReportPhaseCrash(const loader::LibraryPhaseMark& mark, const EXCEPTION_RECORD& record)
{
    CaughtException caught{};
    loader::win32::Keep(record, caught);
    loader::fault::TextBuffer line;
    line.Append(mark.name());
    line.Append(mark.phase() == loader::LibraryPhase::StartUp ? " crashed in its start-up: "
                                                              : " crashed in its shutdown: ");
    loader::win32::DescribeException(caught, mark.name(), line);
    line.Append("\n");
    loader::win32::WriteLastLine(line.c_str(), line.size());
}

// Writes the line for a fault that ends the process outside any library
// call, once. Runs inside the exception filter.
void ReportFatalFault(const EXCEPTION_RECORD& record)
{
    static std::atomic_flag reported = ATOMIC_FLAG_INIT;
    if (reported.test_and_set())
        return;
    CaughtException caught{};
    loader::win32::Keep(record, caught);
    loader::fault::TextBuffer line;
    line.Append("fatal fault outside a library call: ");
    loader::win32::DescribeException(caught, loader::fault::kUnknownModule, line);
    const loader::win32::LastLibrary last = loader::win32::LastLibraryEvent();
    line.Append(loader::win32::LastLibraryClause(last.event));
    if (last.event != loader::win32::LibraryEvent::None)
        line.Append(last.name);
    loader::win32::WriteProgramLine(line.c_str());
}

// The filter for exceptions that nothing else handled. Inside a guarded body
// it keeps what the words need, while the thrower's stack is still there, and
// jumps back into the body's frame; __builtin_longjmp, since the filter may
// run on the last page of an overflowed stack, where the system's longjmp
// would unwind through the frames it skips. One during a marked start-up or
// shutdown is reported and ends the process. Anything else goes to the filter
// found before the guard's.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers)
{
    if (auto* call = static_cast<ArmedCall*>(SlotValue(g_callSlot)); call != nullptr && call->active) {
        call->active = false;
        loader::win32::Keep(*pointers->ExceptionRecord, call->caught);
        __builtin_longjmp(call->landing, 1);
    }
    if (const auto* mark = static_cast<const loader::LibraryPhaseMark*>(SlotValue(g_phaseSlot))) {
        ReportPhaseCrash(*mark, *pointers->ExceptionRecord);
        return EXCEPTION_EXECUTE_HANDLER;
    }
    const LONG previous = g_previous != nullptr ? g_previous(pointers) : EXCEPTION_CONTINUE_SEARCH;
    if (previous == EXCEPTION_CONTINUE_SEARCH)
        ReportFatalFault(*pointers->ExceptionRecord);
    return previous;
}

// msvcrt's SIGABRT handler: abort() inside a guarded body goes back into the
// body's frame, as a fault does. Anywhere else it becomes an exception of
// its own; the runtime calls this handler once and then puts back the default,
// which TrapAborts undoes after the library code.
void __cdecl OnAbort(int)
{
    loader::win32::EndGuardedCallByAbort();
    RaiseException(loader::win32::kAbortCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// Takes the TLS slots and installs the filter, once per process.
void InstallFilter()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_callSlot = TlsAlloc();
        g_phaseSlot = TlsAlloc();
        if (g_callSlot == TLS_OUT_OF_INDEXES || g_phaseSlot == TLS_OUT_OF_INDEXES)
            throw loader::GuardError("TlsAlloc: no TLS slot is left for the fault guard");
        g_previous = SetUnhandledExceptionFilter(OnUnhandledException);
    });
}

// The stack that the system keeps back on each thread for handling its
// overflow, which the filter runs on: the default of a page or two is too
// little for the dispatch of the exception and the filter.
constexpr ULONG kStackGuarantee = 64 * 1024;

// The bytes the system keeps back on this thread's stack for its overflow.
ULONG StackGuarantee()
{
    ULONG size = 0;
    return SetThreadStackGuarantee(&size) ? size : 0;
}

// Puts the stack's guard page back after an overflow, which used it up, so
// that the next overflow is caught too: at the page just above the space
// kept back for handling the overflow, whose pages the overflow committed.
// Touching the guard page there grows the stack into the kept space, which
// the system then reports as the next overflow. Does nothing where the stack
// never grew that far, since its guard page is still above.
void RearmStackGuard()
{
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(&region, &region, sizeof region) == 0)
        return;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::uintptr_t page = system.dwPageSize;
    const auto bottom = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
    const std::uintptr_t kept = (StackGuarantee() + page - 1) / page * page;
    auto* guard = reinterpret_cast<void*>(bottom + 2 * page + kept);
    if (VirtualQuery(guard, &region, sizeof region) == 0 || region.State != MEM_COMMIT ||
        (region.Protect & PAGE_GUARD) != 0)
        return;
    DWORD previous = 0;
    VirtualProtect(guard, page, PAGE_READWRITE | PAGE_GUARD, &previous);
}

// Keeps kStackGuarantee back on the calling thread's stack, once per thread,
// and puts a guard page above it where the stack is committed already (a
// thread whose stack was committed whole has its one guard page at its very
// end, too late to be of use). A thread_local flag is fine here: this runs
// in the call, not in the filter.
void KeepStackForOverflows()
{
    thread_local bool kept = false;
    if (kept)
        return;
    ULONG size = kStackGuarantee;
    SetThreadStackGuarantee(&size);
    RearmStackGuard();
    kept = true;
}

// Points the thread's TLS slot to the call for the life of the object.
class SlotHolds {
public:
    explicit SlotHolds(ArmedCall& call) { TlsSetValue(g_callSlot, &call); }
    SlotHolds(const SlotHolds&) = delete;
    SlotHolds& operator=(const SlotHolds&) = delete;
    ~SlotHolds() { TlsSetValue(g_callSlot, nullptr); }
};

// Runs the body with the call active; true when the filter jumped back. A
// function of its own, so that the frame the filter lands in holds no object
// to destroy.
__attribute__((noinline)) bool Landed(ArmedCall& call, loader::guard::Body body, void* context)
{
#if defined(__i386__)
    // 32-bit frames register their handlers in a list whose head is the
    // thread's first word at fs:0; the jump skips the frames that unregister
    // theirs, so the head is put back as it was here.
    void* handlers = nullptr;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(handlers));
    if (__builtin_setjmp(call.landing) != 0) {
        __asm__ volatile("movl %0, %%fs:0" : : "r"(handlers) : "memory");
        return true;
    }
#else
    if (__builtin_setjmp(call.landing) != 0)
        return true;
#endif
    call.active = true;
    body(context);
    call.active = false;
    return false;
}

ArmedCall* RunningCall()
{
    return static_cast<ArmedCall*>(SlotValue(g_callSlot));
}

std::string CalledModule(loader::TextEntry entry)
{
    loader::win32::ModuleName found;
    return loader::win32::ModuleAt(reinterpret_cast<std::uintptr_t>(entry), found) ? found.text
                                                                                   : loader::fault::kUnknownModule;
}

}  // namespace

namespace loader::guard {

void ArmThread()
{
    InstallFilter();
    KeepStackForOverflows();
    SetUnhandledExceptionFilter(OnUnhandledException);
    win32::TrapAborts();
}

void RearmThread() noexcept
{
    if (g_callSlot != TLS_OUT_OF_INDEXES)
        SetUnhandledExceptionFilter(OnUnhandledException);
    win32::TrapAborts();
}

bool RunGuarded(Body body, void* context, TextEntry entry, std::string& text)
{
    InstallFilter();
    ArmedCall call{};
    bool faulted = false;
    const win32::StderrTail tail;
    {
        const SlotHolds holds(call);
        try {
            faulted = Landed(call, body, context);
        } catch (...) {
            call.active = false;
            throw;
        }
    }
    if (!faulted)
        return true;
    if (call.caught.code == EXCEPTION_STACK_OVERFLOW)
        RearmStackGuard();
    const std::string called = CalledModule(entry);
    if (call.caught.code == win32::kEndedCode) {
        text = called + " " + call.ended;
        return false;
    }
    if (call.caught.code == win32::kAbortCode) {
        text = fault::AbortText(called.c_str(), tail.Text());
        return false;
    }
    fault::TextBuffer words;
    win32::DescribeException(call.caught, called.c_str(), words);
    text = words.c_str();
    return false;
}

void Pause() noexcept
{
    if (ArmedCall* call = RunningCall())
        call->active = false;
}

void Resume() noexcept
{
    if (ArmedCall* call = RunningCall())
        call->active = true;
}

std::string ModuleOf(TextEntry entry)
{
    return entry != nullptr ? CalledModule(entry) : fault::kUnknownModule;
}

}  // namespace loader::guard

namespace loader::win32 {

bool InGuardedCall() noexcept
{
    const ArmedCall* call = RunningCall();
    return call != nullptr && call->active;
}

void EndGuardedCall(const char* what) noexcept
{
    ArmedCall* call = RunningCall();
    if (call == nullptr || !call->active)
        return;
    call->active = false;
    call->caught = CaughtException{};
    call->caught.code = kEndedCode;
    std::snprintf(call->ended, sizeof call->ended, "%s", what);
    __builtin_longjmp(call->landing, 1);
}

void EndGuardedCallByAbort() noexcept
{
    ArmedCall* call = RunningCall();
    if (call == nullptr || !call->active)
        return;
    call->active = false;
    call->caught = CaughtException{};
    call->caught.code = kAbortCode;
    __builtin_longjmp(call->landing, 1);
}

void TrapAborts() noexcept
{
    std::signal(SIGABRT, OnAbort);
    _set_error_mode(_OUT_TO_STDERR);
}

}  // namespace loader::win32

namespace loader {

LibraryPhaseMark::LibraryPhaseMark(LibraryPhase phase, const char* library) noexcept
    : phase_(phase), library_(library), outer_(nullptr)
{
    // Without the guard the crash still ends the process, only without the line.
    try {
        guard::ArmThread();
    } catch (...) {
        return;
    }
    outer_ = static_cast<const LibraryPhaseMark*>(SlotValue(g_phaseSlot));
    TlsSetValue(g_phaseSlot, this);
}

const char* LibraryPhaseMark::name() const
{
    return win32::FileNamePart(library_);
}

LibraryPhaseMark::~LibraryPhaseMark()
{
    // A mark that could not be set, the guard being unusable, leaves the slot alone.
    if (g_phaseSlot != TLS_OUT_OF_INDEXES && SlotValue(g_phaseSlot) == this)
        TlsSetValue(g_phaseSlot, const_cast<LibraryPhaseMark*>(outer_));
}

}  // namespace loader

// The guard's Linux backend: signal handlers for the processor's faults and
// for abort(), a thread's alternate signal stack, and the jump back into the
// guarded call.

#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "FaultRecord.h"
#include "GuardBackend.h"
#include "KernelSignals.h"
#include "LibraryPhase.h"
#include "ModuleTable.h"
#include "ThreadStack.h"
#include "loader/Guard.h"

namespace {

using loader::ModuleName;
using loader::fault::DescribeFault;
using loader::fault::FaultModule;
using loader::fault::FaultRecord;
using loader::fault::TextBuffer;

// SIGABRT counts as a fault only when the thread raised it itself, as abort()
// does: then the library gave up on the call (OnFaultSignal).
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

// The flags the guard's handlers are installed with, and those a library
// could set on them that would change how they run.
constexpr int kGuardFlags = SA_SIGINFO | SA_ONSTACK;
constexpr int kCheckedFlags = kGuardFlags | SA_RESETHAND | SA_NODEFER;

// What the C library says of its last abort: glibc keeps the message of a
// failed assertion and of its own fatal checks ("free(): invalid pointer")
// in __abort_msg, for debuggers, and replaces it with each new one.
struct AbortMessage {
    unsigned int size;  // Of the whole mapping; the text follows.
};

const char* TextOf(const AbortMessage* message)
{
    return reinterpret_cast<const char*>(message) + sizeof(AbortMessage);
}

// The state of the calling thread that the handler reads and writes. It is
// trivial and lives in the static TLS block (initial-exec), so the handler
// reaches it without calling into the dynamic linker.
struct ThreadState {
    sigjmp_buf* volatile landing;                    // Set while a call is guarded.
    sigjmp_buf* armed;                               // The landing of the body that runs, also while paused.
    const loader::LibraryPhaseMark* volatile phase;  // Set while a start-up or shutdown runs.
    FaultRecord fault;                               // The last fault the handler saw.
    loader::fault::StackBounds stack;                // The thread's stack, once the guard is set up on it.
    sigset_t mask;                                   // The thread's signal mask, once the guard is set up on it.
    const AbortMessage* abortMessageBefore;          // The C library's abort message when the library code began.
    char abortReport[512];                           // For an abort, the C library's message, if it left a new one.
};

thread_local ThreadState t_state __attribute__((tls_model("initial-exec")));

// The dispositions that were in place before the guard's handlers, in the
// order of kFaultSignals. Written once, before the handlers go in, and never
// again: a library's handler that later replaces the guard's is not among
// them, since its code goes away with the library.
struct sigaction g_previous[kSignalCount];

// The guard's own disposition, written once with g_previous.
struct sigaction g_guardAction;

// Set by the first fault that ends the process outside the guard, so that
// faults on other threads at the same time add no second line.
std::atomic_flag g_fatalReported = ATOMIC_FLAG_INIT;

// glibc's __abort_msg, a private symbol, or null where the C library has none.
// Written once, with the handlers.
const AbortMessage* const* g_abortMessage = nullptr;

const AbortMessage* CurrentAbortMessage()
{
    return g_abortMessage != nullptr ? *g_abortMessage : nullptr;
}

// Where library code begins: an abort message from before is not the library's.
void NoteAbortMessage(ThreadState& state)
{
    state.abortMessageBefore = CurrentAbortMessage();
}

// Copies the C library's abort message into the report if the library code
// left a new one, without the program's name that glibc puts in front and
// without the line break. Runs inside the signal handler: reads memory only.
void RecordAbortReport(ThreadState& state)
{
    state.abortReport[0] = '\0';
    const AbortMessage* message = CurrentAbortMessage();
    if (message == nullptr || message == state.abortMessageBefore)
        return;
    const char* text = TextOf(message);
    const char* program = program_invocation_short_name;
    const char* afterProgram = text;
    while (*program != '\0' && *afterProgram == *program) {
        ++program;
        ++afterProgram;
    }
    if (*program == '\0' && afterProgram[0] == ':' && afterProgram[1] == ' ')
        text = afterProgram + 2;
    std::size_t length = 0;
    while (text[length] != '\0' && text[length] != '\n' && length + 1 < sizeof state.abortReport) {
        state.abortReport[length] = text[length];
        ++length;
    }
    state.abortReport[length] = '\0';
}

// abort() and raise() send the signal to the calling thread from this process.
bool RaisedByThisThread(int signal, const siginfo_t& info)
{
    return signal == SIGABRT && info.si_code == SI_TKILL && info.si_pid == getpid();
}

// Appends the words for the fault the thread last saw, naming `fallback` where
// the fault names no module. Runs inside signal handlers.
void DescribeRecorded(const ThreadState& state, const char* fallback, TextBuffer& out)
{
    if (state.fault.signal == SIGABRT) {
        loader::fault::DescribeAbort(fallback, state.abortReport, out);
        return;
    }
    ModuleName found;
    DescribeFault(state.fault, state.stack, FaultModule(state.fault, fallback, found), out);
}

std::size_t SlotOf(int signal)
{
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (kFaultSignals[i] == signal)
            return i;
    }
    return 0;
}

// Copies what the fault's context holds into the record. Runs inside the
// signal handler: reads memory only. The word at the stack pointer is read
// only for an instruction fetch, and only when the stack pointer lies inside
// the thread's known stack, so the read itself cannot fault.
void Record(int signal, const siginfo_t& info, const ucontext_t& context, ThreadState& state)
{
    FaultRecord& fault = state.fault;
    const greg_t* registers = context.uc_mcontext.gregs;
    fault.signal = signal;
    fault.code = info.si_code;
    fault.instruction = static_cast<std::uintptr_t>(registers[REG_RIP]);
    fault.address = reinterpret_cast<std::uintptr_t>(info.si_addr);
    fault.error = static_cast<unsigned long>(registers[REG_ERR]);
    fault.trap = registers[REG_TRAPNO];
    fault.returnAddress = 0;
    const auto stackPointer = static_cast<std::uintptr_t>(registers[REG_RSP]);
    if (signal == SIGSEGV && loader::fault::IsInstructionFetch(fault) && stackPointer % alignof(std::uintptr_t) == 0 &&
        stackPointer >= state.stack.low && stackPointer + sizeof(std::uintptr_t) <= state.stack.high)
        fault.returnAddress = *reinterpret_cast<const std::uintptr_t*>(stackPointer);
}

// Puts the default action back for the signal. Runs inside the signal
// handler: calls sigaction only.
void ResetToDefault(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Writes all of the text to the file descriptor. Runs inside the signal
// handler: calls write only.
void WriteAll(int fd, const char* text, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Hands a signal that is not the guard's to the disposition that was in place
// before: a handler is called directly; the default action and "ignore" are
// put back. A fault that returns from here runs the faulting instruction
// again, which then meets the disposition put back; a signal sent by a
// process under the default action is raised again, and is delivered once
// the handler returns. Runs inside the signal handler: calls sigaction, raise
// and the previous handler only.
void PassOn(int signal, siginfo_t* info, void* context, bool sentByProcess)
{
    const struct sigaction& previous = g_previous[SlotOf(signal)];
    if (previous.sa_handler == SIG_IGN) {
        // A fault of the processor cannot be ignored: it would repeat forever.
        if (!sentByProcess)
            ResetToDefault(signal);
        return;
    }
    if (previous.sa_handler == SIG_DFL) {
        ResetToDefault(signal);
        if (sentByProcess)
            raise(signal);
        return;
    }
    if ((previous.sa_flags & SA_SIGINFO) != 0)
        previous.sa_sigaction(signal, info, context);
    else
        previous.sa_handler(signal);
}

// Writes the line for a crash in a library's start-up or shutdown. Runs
// inside the signal handler: formats into a buffer and calls write, and
// open, read and close where it looks a module up in /proc/self/maps.
void ReportPhaseCrash(const loader::LibraryPhaseMark& mark, const ThreadState& state)
{
    TextBuffer line;
    line.Append(mark.name());
    line.Append(mark.phase() == loader::LibraryPhase::StartUp ? " crashed in its start-up: "
                                                              : " crashed in its shutdown: ");
    DescribeRecorded(state, mark.name(), line);
    line.Append("\n");
    WriteAll(STDERR_FILENO, line.c_str(), line.size());
}

// True when the disposition found before the guard's would end the process on
// a fault of the processor: the default action, or "ignore", which the
// processor's faults cannot have.
bool PreviousEndsTheProcess(int signal)
{
    const struct sigaction& previous = g_previous[SlotOf(signal)];
    return previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN;
}

// Writes the one line for a fault that ends the process outside any guarded
// call and any marked start-up or shutdown: a thread the library left running
// into its unloaded code, or a fault of the host's own. Only the first such
// fault of the process writes. Runs inside the signal handler: formats into a
// buffer and calls write, and open, read and close as ReportPhaseCrash does.
void ReportFatalFault(const ThreadState& state)
{
    if (g_fatalReported.test_and_set())
        return;
    TextBuffer line;
    line.Append(program_invocation_short_name);
    line.Append(": fatal fault outside a library call: ");
    ModuleName found;
    DescribeFault(state.fault, state.stack, FaultModule(state.fault, loader::fault::kUnknownModule, found), line);
    const loader::LastLibrary last = loader::LastLibraryEvent();
    switch (last.event) {
    case loader::LibraryEvent::None:
        line.Append("; no library had been loaded");
        break;
    case loader::LibraryEvent::Loaded:
        line.Append("; the library last loaded was ");
        line.Append(last.name.text);
        break;
    case loader::LibraryEvent::Released:
        line.Append("; the library last released was ");
        line.Append(last.name.text);
        break;
    }
    line.Append("\n");
    WriteAll(STDERR_FILENO, line.c_str(), line.size());
}

// The handler for SIGSEGV, SIGBUS, SIGFPE and SIGILL. Runs inside a signal
// handler, on the thread's alternate stack when it has one, and calls only
// async-signal-safe functions.
//
// A fault raised by the processor (si_code > 0) inside a guarded call goes
// back to the call with siglongjmp, where the thread's own signal mask is put
// back (RunLanded). One during a marked start-up or shutdown is reported and then
// meets the default action. One anywhere else is reported too when the
// disposition found before the guard's would end the process anyway, and then
// meets that disposition. A SIGABRT that the thread raised itself, as abort()
// does, is taken for a fault inside a call or a start-up or shutdown: the C
// library lets a program leave abort() from its handler this way. Any other
// signal sent by a process (si_code <= 0: SI_USER, SI_QUEUE, SI_TKILL and the
// like) goes on to the previous disposition unreported.
void OnFaultSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    ThreadState& state = t_state;
    const bool sentByProcess = info->si_code <= 0;
    const bool aborted = RaisedByThisThread(signal, *info);
    if (!sentByProcess || aborted) {
        Record(signal, *info, *static_cast<const ucontext_t*>(context), state);
        if (aborted)
            RecordAbortReport(state);
        if (sigjmp_buf* landing = state.landing) {
            state.landing = nullptr;
            siglongjmp(*landing, 1);
        }
        if (const loader::LibraryPhaseMark* mark = state.phase) {
            ReportPhaseCrash(*mark, state);
            ResetToDefault(signal);
            errno = savedErrno;
            return;
        }
        // An abort() elsewhere ends the process as abort() does, unreported.
        if (!aborted && PreviousEndsTheProcess(signal))
            ReportFatalFault(state);
    }
    PassOn(signal, info, context, sentByProcess);
    errno = savedErrno;
}

// Installs the handlers, once per process.
void InstallHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            if (sigaction(kFaultSignals[i], nullptr, &g_previous[i]) != 0)
                throw loader::GuardError(std::string("sigaction: ") + std::strerror(errno));
        }
        g_abortMessage = static_cast<const AbortMessage* const*>(dlvsym(RTLD_DEFAULT, "__abort_msg", "GLIBC_PRIVATE"));
        g_guardAction.sa_sigaction = OnFaultSignal;
        g_guardAction.sa_flags = kGuardFlags;
        sigemptyset(&g_guardAction.sa_mask);
        for (const int signal : kFaultSignals) {
            if (sigaction(signal, &g_guardAction, nullptr) != 0)
                throw loader::GuardError(std::string("sigaction: ") + std::strerror(errno));
        }
    });
}

// True when the signal's disposition is the guard's handler with the guard's
// flags, as the kernel holds it: this runs for every signal twice per call.
bool GuardHandlerInPlace(int signal)
{
    loader::kernel::Disposition current;
    if (!loader::kernel::QueryDisposition(signal, current))
        return true;  // A disposition that cannot be read cannot be told from ours either.
    return current.handler == reinterpret_cast<void*>(OnFaultSignal) &&
           (static_cast<int>(current.flags) & kCheckedFlags) == kGuardFlags;
}

// Puts the guard's handler back for each signal whose disposition is no
// longer the guard's: a library replaced it, reset it to the default, or
// changed its flags. Two system calls per signal at most; one when nothing
// changed.
void RearmHandlers()
{
    for (const int signal : kFaultSignals) {
        if (!GuardHandlerInPlace(signal))
            sigaction(signal, &g_guardAction, nullptr);
    }
}

// The guard's setup for the calling thread: the handlers, the thread's stack
// bounds and its alternate signal stack. Made on the thread's first guarded
// call or marked phase, and kept until the thread ends.
class ThreadGuard {
public:
    ThreadGuard()
    {
        InstallHandlers();
        t_state.stack = loader::CallingThreadStack();
        pthread_sigmask(SIG_SETMASK, nullptr, &t_state.mask);
    }
    ThreadGuard(const ThreadGuard&) = delete;
    ThreadGuard& operator=(const ThreadGuard&) = delete;

    // Puts back what a library changed of the guard's handlers and of this
    // thread's alternate stack.
    void Rearm() const
    {
        RearmHandlers();
        stack_.Rearm();
    }

private:
    loader::AlternateStack stack_;
};

// Sets up the guard on the calling thread if it is not yet; throws GuardError.
const ThreadGuard& PrepareThread()
{
    thread_local const ThreadGuard guard;
    return guard;
}

void Arm(sigjmp_buf* landing)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_state.landing = landing;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void Disarm()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_state.landing = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The module that holds the entry point, by what the loader recorded.
std::string EntryModule(loader::TextEntry entry)
{
    ModuleName found;
    const bool known = loader::ModuleAt(reinterpret_cast<std::uintptr_t>(entry), found);
    return known ? found.text : loader::fault::kUnknownModule;
}

// The text for the fault that just ended a guarded part of a call to entry.
// It is built from the fault's record and what the loader recorded, reading
// no memory of the library.
std::string LastFaultText(loader::TextEntry entry)
{
    const std::string fallback = EntryModule(entry);
    TextBuffer text;
    DescribeRecorded(t_state, fallback.c_str(), text);
    return text.c_str();
}

// Runs the body with the guard armed; false when a fault ended it, with the
// fault left in t_state.fault. The handler's siglongjmp skips the rest of
// the body. The landing does not save the signal mask, which would cost a
// system call on every call: the jump leaves the fault's signal blocked, as
// the kernel blocks it for its handler, and the landing then puts back the
// mask the thread had when its guard was set up. The harness never changes
// its threads' masks, so that is also the mask the body began with, unless
// the library changed it, which a fault then undoes.
bool RunLanded(loader::guard::Body body, void* context)
{
    sigjmp_buf landing;
    if (sigsetjmp(landing, 0) != 0) {
        pthread_sigmask(SIG_SETMASK, &t_state.mask, nullptr);
        return false;
    }
    NoteAbortMessage(t_state);
    t_state.armed = &landing;
    Arm(&landing);
    try {
        body(context);
    } catch (...) {
        // Only thread cancellation's unwinding leaves a body: it must go on.
        Disarm();
        t_state.armed = nullptr;
        throw;
    }
    Disarm();
    t_state.armed = nullptr;
    return true;
}

}  // namespace

namespace loader::guard {

void ArmThread()
{
    PrepareThread().Rearm();
}

void RearmThread() noexcept
{
    try {
        PrepareThread().Rearm();
    } catch (...) {
        // The thread's guard was set up when the call began; it cannot fail now.
    }
}

bool RunGuarded(Body body, void* context, TextEntry entry, std::string& text)
{
    if (RunLanded(body, context))
        return true;
    t_state.armed = nullptr;
    text = LastFaultText(entry);
    return false;
}

void Pause() noexcept
{
    Disarm();
}

void Resume() noexcept
{
    Arm(t_state.armed);
}

std::string ModuleOf(TextEntry entry)
{
    return entry != nullptr ? EntryModule(entry) : loader::fault::kUnknownModule;
}

}  // namespace loader::guard

namespace loader {

LibraryPhaseMark::LibraryPhaseMark(LibraryPhase phase, const char* library) noexcept
    : phase_(phase), library_(library), outer_(t_state.phase)
{
    // Without the guard the crash still ends the process, only without the line.
    try {
        PrepareThread();
    } catch (...) {
    }
    NoteAbortMessage(t_state);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_state.phase = this;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

const char* LibraryPhaseMark::name() const
{
    const char* name = library_;
    for (const char* p = library_; *p != '\0'; ++p) {
        if (*p == '/')
            name = p + 1;
    }
    return name;
}

LibraryPhaseMark::~LibraryPhaseMark()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_state.phase = outer_;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace loader

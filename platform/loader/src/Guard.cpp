#include "loader/Guard.h"

#include "LibraryCode.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

// Room for the handler's own frames on the alternate stack, on top of
// SIGSTKSZ, which the kernel's signal frame alone can fill on processors with
// large register files.
constexpr std::size_t kHandlerStackExtra = 64 * 1024;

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

// The module named when no loaded object holds any address of the fault, nor
// the entry point itself.
constexpr char kUnknownModule[] = "unknown";

// What the handler saw of one fault, copied out of the signal's context.
struct FaultRecord {
    int signal;
    int code;                      // The si_code.
    std::uintptr_t instruction;    // The address of the faulting instruction (RIP).
    std::uintptr_t address;        // The address the fault names (si_addr).
    unsigned long error;           // The page-fault error code.
    long trap;                     // The trap number.
    std::uintptr_t returnAddress;  // For an instruction fetch, the word at the stack pointer; else 0.
};

// The state of the calling thread that the handler reads and writes. It is
// trivial and lives in the static TLS block (initial-exec), so the handler
// reaches it without calling into the dynamic linker.
struct ThreadState {
    sigjmp_buf* volatile landing;                    // Set while a call is guarded.
    const loader::LibraryPhaseMark* volatile phase;  // Set while a start-up or shutdown runs.
    FaultRecord fault;                               // The last fault the handler saw.
    std::uintptr_t stackLow;    // The lowest usable address of the thread's stack, or 0 when unknown.
    std::uintptr_t stackHigh;   // The address just above the thread's stack.
    std::uintptr_t stackGuard;  // The size of the guard area below stackLow.
};

thread_local ThreadState t_state __attribute__((tls_model("initial-exec")));

// The dispositions that were in place before the guard's handlers, in the
// order of kFaultSignals. Written once, before the handlers go in.
struct sigaction g_previous[kSignalCount];

std::size_t SlotOf(int signal)
{
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (kFaultSignals[i] == signal)
            return i;
    }
    return 0;
}

// Fixed-size text built without allocating. Safe to use inside a signal
// handler: it calls nothing. Text beyond the capacity is dropped.
class TextBuffer {
public:
    void Append(const char* text)
    {
        while (*text != '\0' && size_ + 1 < sizeof(text_))
            text_[size_++] = *text++;
        text_[size_] = '\0';
    }

    // Appends the value as 16 upper-case hexadecimal digits.
    void AppendHex(std::uintptr_t value)
    {
        char digits[17];
        for (int i = 15; i >= 0; --i) {
            digits[i] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        }
        digits[16] = '\0';
        Append(digits);
    }

    const char* c_str() const { return text_; }
    std::size_t size() const { return size_; }

private:
    char text_[1024] = {};
    std::size_t size_ = 0;
};

// The part of the path after its last '/'. Calls nothing; safe in a signal handler.
const char* BaseName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/')
            name = p + 1;
    }
    return name;
}

// The file name of the loaded object that holds the address, or null when no
// object does. The main program has no name of its own in the dynamic
// linker's list and is named by program_invocation_short_name.
//
// This also runs inside the signal handler, for a crash in a library's
// start-up or shutdown. dladdr is not among the functions POSIX calls
// async-signal-safe, but there the thread is inside dlopen or dlclose and
// already holds the dynamic linker's lock, which dladdr takes recursively, so
// it cannot wait; and it allocates nothing. The process ends right after.
const char* ModuleOf(std::uintptr_t address)
{
    if (address == 0)
        return nullptr;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0)
        return nullptr;
    if (info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return program_invocation_short_name;
    return BaseName(info.dli_fname);
}

// The module to name for a fault: the object that holds the faulting
// instruction; else the object that holds the fault address; else, for a jump
// or call into memory that belongs to no object, the object the call came
// from, by the return address on top of the stack; else the fallback.
// Runs inside the signal handler for a start-up or shutdown crash; see ModuleOf.
const char* FaultModule(const FaultRecord& fault, const char* fallback)
{
    for (const std::uintptr_t address : {fault.instruction, fault.address, fault.returnAddress}) {
        if (const char* module = ModuleOf(address))
            return module;
    }
    return fallback;
}

// True for a fault that fetched an instruction from memory that cannot be executed.
bool IsInstructionFetch(const FaultRecord& fault)
{
    if (fault.trap == kPageFaultTrap && (fault.error & kInstructionFetch) != 0)
        return true;
    return fault.instruction == fault.address;
}

// True when the fault is the thread running out of stack. Runs inside the
// signal handler: reads memory only.
bool IsStackOverflow(const FaultRecord& fault, const ThreadState& state)
{
    if (fault.signal != SIGSEGV || state.stackLow == 0)
        return false;
    const std::uintptr_t low = state.stackLow;
    const std::uintptr_t guard = state.stackGuard + kOverflowReach;
    const std::uintptr_t bottom = low > guard ? low - guard : 0;
    return fault.address >= bottom && fault.address < low + kStackGuardGap + kOverflowReach;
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

// Writes the text that describes the fault. Runs inside the signal handler
// for a start-up or shutdown crash: it only formats into the buffer.
void DescribeFault(const FaultRecord& fault, const ThreadState& state, const char* module, TextBuffer& out)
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
        if (IsStackOverflow(fault, state)) {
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
    if (signal == SIGSEGV && IsInstructionFetch(fault) && stackPointer % alignof(std::uintptr_t) == 0 &&
        stackPointer >= state.stackLow && stackPointer + sizeof(std::uintptr_t) <= state.stackHigh)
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
// dladdr as explained at ModuleOf.
void ReportPhaseCrash(const loader::LibraryPhaseMark& mark, const ThreadState& state)
{
    TextBuffer line;
    line.Append(mark.name());
    line.Append(mark.phase() == loader::LibraryPhase::StartUp ? " crashed in its start-up: "
                                                                : " crashed in its shutdown: ");
    DescribeFault(state.fault, state, FaultModule(state.fault, mark.name()), line);
    line.Append("\n");
    WriteAll(STDERR_FILENO, line.c_str(), line.size());
}

// The handler for SIGSEGV, SIGBUS, SIGFPE and SIGILL. Runs inside a signal
// handler, on the thread's alternate stack when it has one, and calls only
// async-signal-safe functions, apart from dladdr on the way to a process end
// (see ModuleOf).
//
// A fault raised by the processor (si_code > 0) inside a guarded call goes
// back to the call with siglongjmp, which also restores the signal mask that
// the call had. One during a marked start-up or shutdown is reported and then
// meets the default action. Everything else, including any signal sent by a
// process (si_code <= 0: SI_USER, SI_QUEUE, SI_TKILL and the like), goes on
// to the previous disposition.
void OnFaultSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    ThreadState& state = t_state;
    const bool sentByProcess = info->si_code <= 0;
    if (!sentByProcess) {
        Record(signal, *info, *static_cast<const ucontext_t*>(context), state);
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
        struct sigaction action {};
        action.sa_sigaction = OnFaultSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (const int signal : kFaultSignals) {
            if (sigaction(signal, &action, nullptr) != 0)
                throw loader::GuardError(std::string("sigaction: ") + std::strerror(errno));
        }
    });
}

// Owns a pthread attribute object filled by pthread_getattr_np.
class ThreadAttributes {
public:
    ThreadAttributes() { valid_ = pthread_getattr_np(pthread_self(), &attributes_) == 0; }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes()
    {
        if (valid_)
            pthread_attr_destroy(&attributes_);
    }
    bool valid() const { return valid_; }
    const pthread_attr_t* get() const { return &attributes_; }

private:
    pthread_attr_t attributes_{};
    bool valid_ = false;
};

// Owns a private anonymous mapping.
class Mapping {
public:
    Mapping(std::size_t size, int protection)
        : size_(size), address_(mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
        if (address_ == MAP_FAILED)
            throw loader::GuardError(std::string("mmap of the alternate signal stack: ") + std::strerror(errno));
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { munmap(address_, size_); }
    char* data() const { return static_cast<char*>(address_); }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    void* address_;
};

// The alternate signal stack of one thread, so that the handler can run when
// the thread has run out of its own stack. When the thread already has one of
// at least the size the guard needs, that one is used and nothing is owned.
// Otherwise a stack with a guard page below it is mapped and installed, and
// the thread's previous alternate stack is put back when this goes away.
class AlternateStack {
public:
    AlternateStack()
    {
        const std::size_t wanted = kHandlerStackExtra + SIGSTKSZ;
        if (sigaltstack(nullptr, &previous_) != 0)
            throw loader::GuardError(std::string("sigaltstack: ") + std::strerror(errno));
        const bool enabled = (previous_.ss_flags & SS_DISABLE) == 0;
        if ((enabled && previous_.ss_size >= wanted) || (previous_.ss_flags & SS_ONSTACK) != 0)
            return;

        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t usable = (wanted + page - 1) / page * page;
        mapping_.emplace(usable + page, PROT_READ | PROT_WRITE);
        if (mprotect(mapping_->data(), page, PROT_NONE) != 0)
            throw loader::GuardError(std::string("mprotect of the alternate stack's guard page: ") +
                                     std::strerror(errno));
        stack_t stack{};
        stack.ss_sp = mapping_->data() + page;
        stack.ss_size = usable;
        if (sigaltstack(&stack, nullptr) != 0)
            throw loader::GuardError(std::string("sigaltstack: ") + std::strerror(errno));
        installed_ = true;
    }
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;
    ~AlternateStack()
    {
        if (!installed_)
            return;
        stack_t restore = previous_;
        if ((restore.ss_flags & SS_DISABLE) != 0) {
            restore = stack_t{};
            restore.ss_flags = SS_DISABLE;
        } else {
            restore.ss_flags = 0;
        }
        sigaltstack(&restore, nullptr);
    }

private:
    stack_t previous_{};
    std::optional<Mapping> mapping_;
    bool installed_ = false;
};

// The guard's setup for the calling thread: the handlers, the thread's stack
// bounds and its alternate signal stack. Made on the thread's first guarded
// call or marked phase, and kept until the thread ends.
class ThreadGuard {
public:
    ThreadGuard()
    {
        InstallHandlers();
        const ThreadAttributes attributes;
        void* low = nullptr;
        std::size_t size = 0;
        std::size_t guard = 0;
        if (attributes.valid() && pthread_attr_getstack(attributes.get(), &low, &size) == 0 &&
            pthread_attr_getguardsize(attributes.get(), &guard) == 0) {
            t_state.stackLow = reinterpret_cast<std::uintptr_t>(low);
            t_state.stackHigh = t_state.stackLow + size;
            t_state.stackGuard = guard;
        }
    }
    ThreadGuard(const ThreadGuard&) = delete;
    ThreadGuard& operator=(const ThreadGuard&) = delete;

private:
    AlternateStack stack_;
};

// Sets up the guard on the calling thread if it is not yet; throws GuardError.
void PrepareThread()
{
    thread_local const ThreadGuard guard;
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

// Runs the body with the guard armed. Returns false when a fault ended it:
// the handler jumped back here and left the fault in t_state.fault. The body
// must hold no object of ours that needs destroying, since a fault skips the
// rest of it.
template <typename Body>
bool Guarded(Body&& body)
{
    sigjmp_buf landing;
    if (sigsetjmp(landing, 1) != 0)
        return false;
    Arm(&landing);
    body();
    Disarm();
    return true;
}

std::string EntryModule(loader::TextEntry entry)
{
    const char* module = ModuleOf(reinterpret_cast<std::uintptr_t>(entry));
    return module != nullptr ? module : kUnknownModule;
}

// The text for the fault that just ended a guarded part of a call to entry.
std::string LastFaultText(loader::TextEntry entry)
{
    const std::string fallback = EntryModule(entry);
    TextBuffer text;
    DescribeFault(t_state.fault, t_state, FaultModule(t_state.fault, fallback.c_str()), text);
    return text.c_str();
}

// Copies length bytes of the library's text into a string of ours. The
// string is made outside the guard; only the copy runs guarded.
std::string CopyText(loader::TextEntry entry, const char* text, std::size_t length)
{
    std::string copy(length, '\0');
    if (length > 0 && !Guarded([&] { std::memcpy(copy.data(), text, length); }))
        throw loader::LibraryFault(LastFaultText(entry));
    return copy;
}

// Holds the exception object a library threw until it is released, and
// releases it under the guard, since its destructor is the library's code.
class ThrownByLibrary {
public:
    ThrownByLibrary() = default;
    ThrownByLibrary(const ThrownByLibrary&) = delete;
    ThrownByLibrary& operator=(const ThrownByLibrary&) = delete;
    ~ThrownByLibrary() { Release(); }

    // Called inside the catch block of the guarded call.
    void Catch(const std::exception* standard)
    {
        object_ = std::current_exception();
        standard_ = standard;
        caught_ = true;
    }

    bool caught() const { return caught_; }

    // The exception's text copied into a string of ours, or the text for the
    // fault that reading it met.
    std::string Text(loader::TextEntry entry) const
    {
        if (standard_ == nullptr)
            return "Unknown exception in module '" + EntryModule(entry) + "'";
        const char* what = nullptr;
        std::size_t length = 0;
        if (!Guarded([&] {
                what = standard_->what();
                length = what != nullptr ? std::strlen(what) : 0;
            }))
            return LastFaultText(entry);
        try {
            return CopyText(entry, what, length);
        } catch (const loader::LibraryFault& fault) {
            return fault.what();
        }
    }

    // Destroys the library's object. A fault in its destructor is not
    // reported: the exception has already been turned into our own, and the
    // exception_ptr lets go of the object before the destructor runs.
    void Release()
    {
        standard_ = nullptr;
        if (object_)
            Guarded([&] { object_ = nullptr; });
    }

private:
    std::exception_ptr object_;
    const std::exception* standard_ = nullptr;
    bool caught_ = false;
};

// Calls the entry point and copies its text into out, with the guard armed
// around the call and strlen, and again around the copy. Returns false when a
// fault ended either part; the handler left it in t_state.fault. One
// sigsetjmp covers both parts, since saving the signal mask is the main cost
// of the guard. The string is sized between the parts, unguarded; it belongs
// to the caller, so a fault in the copy, which jumps back into this frame,
// skips no destructor.
//
// Thread cancellation's abi::__forced_unwind has no object to bind the
// catch's reference to, which UndefinedBehaviorSanitizer's null check reports
// as a null reference; that check is off here.
__attribute__((no_sanitize("null"))) bool CallAndCopy(loader::TextEntry entry, std::string& out, ThrownByLibrary& thrown)
{
    const char* volatile text = nullptr;
    volatile std::size_t length = 0;
    sigjmp_buf landing;
    if (sigsetjmp(landing, 1) != 0)
        return false;

    Arm(&landing);
    try {
        text = entry();
    } catch (const abi::__forced_unwind&) {
        Disarm();
        throw;
    } catch (const std::exception& error) {
        Disarm();
        thrown.Catch(&error);
        return true;
    } catch (...) {
        Disarm();
        thrown.Catch(nullptr);
        return true;
    }
    length = text != nullptr ? std::strlen(text) : 0;
    Disarm();

    out.assign(length, '\0');
    if (length == 0)
        return true;
    Arm(&landing);
    std::memcpy(out.data(), text, length);
    Disarm();
    return true;
}

}  // namespace

namespace loader {

std::string CallForText(TextEntry entry)
{
    if (entry == nullptr)
        throw std::invalid_argument("CallForText: the entry point is null");
    PrepareThread();

    // What the library changes of the process's settings is put back on every
    // way out, after its exception object is gone.
    const LibraryCodeScope libraryCode;
    std::string text;
    ThrownByLibrary thrown;
    if (!CallAndCopy(entry, text, thrown))
        throw LibraryFault(LastFaultText(entry));
    if (thrown.caught()) {
        LibraryFault fault(thrown.Text(entry));
        thrown.Release();
        throw fault;
    }
    return text;
}

LibraryPhaseMark::LibraryPhaseMark(LibraryPhase phase, std::string_view library) noexcept
    : phase_(phase), name_{}, outer_(t_state.phase)
{
    // Without the guard the crash still ends the process, only without the line.
    try {
        PrepareThread();
    } catch (...) {
    }
    const std::size_t slash = library.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? library : library.substr(slash + 1);
    const std::size_t size = name.size() < kMaxName ? name.size() : kMaxName;
    std::memcpy(name_, name.data(), size);
    name_[size] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_state.phase = this;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

LibraryPhaseMark::~LibraryPhaseMark()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_state.phase = outer_;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace loader

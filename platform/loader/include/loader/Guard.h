#pragma once
// Calls into a loaded library that survive the library's faults.
//
// CallForText runs a library's entry point with a fault guard armed: a crash
// inside the library (an access violation, a bus error, an illegal instruction,
// an arithmetic fault, a stack overflow) and an exception thrown out of it both
// come back to the caller as a LibraryFault, and the process goes on. The guard
// is armed only while library code runs and while the host copies the text the
// library returned. The fault's text names the module by what the loader
// recorded when it loaded the library, or by /proc/self/maps, and never reads
// the library's memory, which may no longer match its file.
//
// The guard's signal handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL are
// installed once per process, on the first call or the first marked phase.
// Each thread that calls gets its own alternate signal stack for as long as the
// thread lives. A library may replace those handlers, reset them or change the
// thread's alternate stack: each call puts the guard's back before the library
// runs and again when it returns, so a library's change never outlives the
// call that made it.
//
// A crash in a library's start-up or shutdown code, which runs inside the
// dynamic linker while it holds its own lock, cannot be survived. The loader
// marks those phases with LibraryPhaseMark, and a fault during one ends the
// process at once with one line on standard error that names the library and
// the fault, killed by the signal that the fault raised.
//
// Any other fault of the processor outside a guarded call, such as a thread
// the library left running into its unloaded code, goes to the disposition
// that was in place before the guard's own (never to one a library installed
// since). Where that disposition ends the process anyway, the process first
// writes one line on standard error, "<program>: fatal fault outside a library
// call: <the fault's text>; the library last released was Quilmet.Dll" (or
// "last loaded"), and then dies by the fault's signal. Signals sent by a
// process (kill, sigqueue, raise) are never taken for faults and go to that
// disposition unreported.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace loader {

// A fault or an exception inside a library call, with the text to show for it.
class LibraryFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The guard could not be set up on this thread, for example because no memory
// was left for its alternate signal stack.
class GuardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shape of a library's text-returning entry point.
using TextEntry = const char* (*)();

// Calls the entry point and returns a copy of the zero-terminated text it
// returns; a null result gives "". Throws LibraryFault when the entry point
// faults or throws, or when reading its text faults; std::invalid_argument for
// a null entry point; GuardError when the guard cannot be set up. Thread
// cancellation (abi::__forced_unwind) passes through unchanged. The library's
// own exception object is destroyed before this returns, so the library may be
// unloaded as soon as the call is over.
std::string CallForText(TextEntry entry);

// Which part of a library's life the dynamic linker is running.
enum class LibraryPhase {
    StartUp,   // inside dlopen: the library's constructors
    Shutdown,  // inside dlclose: the library's destructors
};

// Marks, for the life of the object, that this thread is opening or closing
// the named library. The guard's handler reads the mark when a fault arrives
// while no call is guarded. The mark keeps a pointer to the caller's name, not
// a copy: it is made twice on every press. Marks nest; the innermost one counts.
class LibraryPhaseMark {
public:
    // `library` is the library's name or path; it must outlive the mark.
    LibraryPhaseMark(LibraryPhase phase, const char* library) noexcept;
    LibraryPhaseMark(const LibraryPhaseMark&) = delete;
    LibraryPhaseMark& operator=(const LibraryPhaseMark&) = delete;
    ~LibraryPhaseMark();

    LibraryPhase phase() const { return phase_; }

    // The file name part of the library's path. Calls nothing; safe in a
    // signal handler.
    const char* name() const;

private:
    LibraryPhase phase_;
    const char* library_;
    const LibraryPhaseMark* outer_;
};

}  // namespace loader

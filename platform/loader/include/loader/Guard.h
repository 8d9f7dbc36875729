#pragma once
// Calls into a loaded library that survive the library's faults.
//
// CallForText runs a library's entry point with a fault guard armed: a crash
// inside the library (an access violation, a bus error, an illegal instruction,
// an arithmetic fault, a stack overflow) and an exception thrown out of it,
// whichever compiler's runtime threw it, come back to the caller as a
// LibraryFault, and the process goes on. The guard is armed only while library
// code runs and while the host copies the text the library returned. Faults
// that the library or the system handle themselves stay theirs. The fault's
// text names the module that holds the faulting instruction, or the library
// called when the fault names no module of its own, and never reads the
// library's code, which may no longer match its file.
//
// The guard's handlers are installed once per process, on the first call.
// Each thread that calls gets what it needs to catch its own stack overflow
// for as long as the thread lives, and can overflow again and again. A library
// may replace the guard's handlers or the thread's means to survive a stack
// overflow: each call puts the guard's back before the library runs and again
// when it returns, so a library's change never outlives the call that made it.
//
// A crash in a library's start-up or shutdown code, which runs inside the
// system's loader while it holds its own lock, cannot be survived. Where the
// system leaves such a crash to the process, the process ends at once with
// one line on standard error that names the library and the fault.
//
// Any other fault of the processor outside a guarded call, such as a thread
// the library left running into its unloaded code, goes to what handled
// faults before the guard came (never to a handler a library installed
// since). Where that ends the process anyway, the process first writes one
// line on standard error, "<program>: fatal fault outside a library call:
// <the fault's text>; the library last released was Quilmet.Dll" (or "last
// loaded"), and then dies of the fault (on Windows the unhandled-exception
// filter writes it). Signals that a process sends are never taken for
// faults.

#include <stdexcept>
#include <string>

namespace loader {

// A fault or an exception inside a library call, with the text to show for it.
class LibraryFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The guard could not be set up on this thread, for example because no memory
// was left for what it needs to survive a stack overflow.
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
// cancellation's unwinding passes through unchanged. The library's own
// exception object is destroyed before this returns, so the library may be
// unloaded as soon as the call is over.
std::string CallForText(TextEntry entry);

}  // namespace loader

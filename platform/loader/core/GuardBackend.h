#pragma once
// What the portable guarded call (GuardedCall.cpp) needs of a backend: a
// thread's guard set up and kept armed, a body run with the guard armed and
// a fault inside it turned back into a return, and the words for that fault.
// Each backend (linux/, win32/) defines these with the system's own means.

#include <string>

#include "loader/Guard.h"

namespace loader::guard {

// What a guarded body runs; context is the caller's.
using Body = void (*)(void* context);

// Sets the guard up on the calling thread if it is not yet, and puts back
// what a library changed of it since. Throws GuardError.
void ArmThread();

// Puts back what the call that just ended changed of the guard, so that
// nothing of the library's outlives the call. Never throws.
void RearmThread() noexcept;

// Runs body(context) with the guard armed on this thread. True when the body
// ran to its end; false when a fault ended it, with the words for the fault
// in `text`, which names the entry point's module where the fault's own
// addresses name none. A fault skips the rest of the body, so the body holds
// no object that needs destroying. An exception the body lets out passes
// through, with the guard disarmed. Not for nesting.
bool RunGuarded(Body body, void* context, TextEntry entry, std::string& text);

// Inside a body: the code between Pause and Resume runs with the guard
// disarmed, to allocate for example.
void Pause() noexcept;
void Resume() noexcept;

// The file name of the module that holds the entry point, or "unknown".
std::string ModuleOf(TextEntry entry);

}  // namespace loader::guard

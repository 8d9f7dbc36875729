#pragma once
// The guard's set-up of one thread on Linux: where the thread's stack lies,
// and an alternate signal stack, so that the fault handler can run when the
// thread has run out of its own.

#include <signal.h>

#include <cstddef>
#include <optional>

#include "FaultRecord.h"

namespace loader {

// The calling thread's stack and the guard area below it; all zero when the
// system cannot tell.
fault::StackBounds CallingThreadStack();

// Owns a private anonymous mapping; throws GuardError when none can be made.
class Mapping {
public:
    Mapping(std::size_t size, int protection);
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();
    char* data() const { return static_cast<char*>(address_); }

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
    // Throws GuardError when no stack can be set up.
    AlternateStack();
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;
    ~AlternateStack();

    // Puts the guard's stack back when a library disabled it or put one of
    // its own in its place, which may lie in the library's memory and go with
    // it. One system call when nothing changed.
    void Rearm() const;

private:
    stack_t previous_{};
    stack_t wanted_{};  // The stack the handler is to run on.
    std::optional<Mapping> mapping_;
    bool installed_ = false;
};

}  // namespace loader

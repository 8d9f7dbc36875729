#pragma once
// abort() and assert() of msvcrt.dll, the C runtime that every module built by
// MinGW shares, a library's statically linked C++ runtime among them: its
// std::terminate ends in msvcrt's abort() too. abort() raises msvcrt's
// SIGABRT, whose handler the whole process shares, before it ends the process.
//
// The guard's handler (Guard.cpp) takes that signal back into a guarded call.
// Outside one it raises kAbortCode as an exception instead, so that an abort()
// inside a library's DllMain meets what a fault there meets: the system's
// loader fails the load, or goes on with the release. An abort() anywhere
// else then ends the process by that exception, as any unhandled one does.
//
// Runtime errors are reported on standard error rather than in a box of the
// runtime's own, so that an abort() shows the guard's box alone. A library may
// change either setting; each call and the start-up put them back.

#include <windows.h>

#include <string_view>

namespace loader::win32 {

// The exception an abort() outside a guarded call turns into.
inline constexpr DWORD kAbortCode = 0xE0414254;

// Points SIGABRT at the guard's handler and the runtime's error reports at
// standard error. Defined with the rest of the guard.
void TrapAborts() noexcept;

// Holds what the process writes to the runtime's standard error stream for
// the life of the object, in a buffer of its own, so that the runtime's last
// words before an abort() can be read back. They are written on when the
// object goes. One at a time in the process: a second one holds nothing.
class StderrTail {
public:
    StderrTail() noexcept;
    StderrTail(const StderrTail&) = delete;
    StderrTail& operator=(const StderrTail&) = delete;
    ~StderrTail();

    // What was written since the buffer was last written on: the tail of the
    // text. Empty when another object holds the stream.
    std::string_view Text() const noexcept;

private:
    bool holds_;
};

}  // namespace loader::win32

#pragma once
// Where a message of the thread's queue goes.

#include "Win32.h"

namespace forms::win32 {

// Hands one message of the thread's queue on: to the dialog keyboard handling
// (Tab, Enter, Space, Esc) of the forms layer's window it is for, else to its
// window procedure. Windows of other code (a library's) get theirs unchanged.
void DispatchQueued(MSG& message);

}  // namespace forms::win32

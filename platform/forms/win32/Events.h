#pragma once
// Where an event of a control reaches the program's handler.

#include <functional>

#include "Win32.h"

namespace forms::win32 {

// Runs a control's event handler for the application: as the main form's
// command (Command.h) when `window` is the main form's window, else as a plain
// event; either way through Dispatch. Defined with the application object,
// which knows the main form.
void RunControlEvent(HWND window, const std::function<void()>& handler);

// Hands one message of the thread's queue on: to the dialog keyboard handling
// (Tab, Enter, Space, Esc) of the forms layer's window it is for, else to its
// window procedure. Windows of other code (a library's) get theirs unchanged.
void DispatchQueued(MSG& message);

}  // namespace forms::win32

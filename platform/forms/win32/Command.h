#pragma once
// A press on the main form, run as one command.
//
// From the start of a button's OnClick on the main form until its end, the main
// window is disabled (EnableWindow), so that the system gives it and its
// controls no mouse or keyboard input, also while the handler runs a message
// loop of its own (a library's window, the forms layer's boxes). No second
// press can start inside the first (FormWindowBase::RunCommand). While the command
// runs, the mouse cursor over the main window is the wait cursor. A request to
// close the main window meanwhile is held and carried out once the command is
// over. Afterwards the window is enabled and active again, with the focus on
// the control that had it.
//
// The thread's queue stays the layer's: when the command ends, and as a box or
// dialog of the layer opens during it, the keyboard and mouse input and the
// quit request waiting there are dropped (DropQueuedInputAndQuit). The input
// was made while the command ran and was meant for no window of the layer; a
// thread busy in a library's call that pumps no messages gets it only once the
// call is over, and it must neither close the dialog that follows nor press a
// button again. A quit request during a command is a library's
// (PostQuitMessage), since the layer holds its own until the command is over
// (a close, Application->Terminate); every message loop of the thread would
// end on it, the dialogs' as well as the application's. A main window that the
// command hid is shown again; one that it destroyed ends the application
// (Application.cpp).

#include "Win32.h"

namespace forms::win32 {

// The main window disabled and under the wait cursor for as long as it exists.
class CommandScope {
public:
    explicit CommandScope(HWND window);
    ~CommandScope();
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

private:
    HWND window_;
};

// Removes the quit request and the keyboard and mouse input that wait in the
// thread's queue, also what the window system still holds for the thread,
// made up to now.
void DropQueuedInputAndQuit();

// True when no window is in the foreground, or one of this process's.
bool ForegroundIsOursOrNone();

// Called as a box or dialog of `owner` has closed: while a command keeps the
// owner disabled, the system hands the activation to some other window, maybe
// another program's; it goes back to the owner, which the user was using.
void TakeBackActivation(HWND owner);

}  // namespace forms::win32

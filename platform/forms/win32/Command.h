#pragma once
// A press on the main form, run as one command.
//
// From the start of a button's OnClick on the main form until its end, the main
// window is disabled (EnableWindow), so that the system gives it and its
// controls no mouse or keyboard input, also while the handler runs a message
// loop of its own (a library's window, the forms layer's boxes). No second
// press can start inside the first (FormWindow::RunCommand). While the command
// runs, the mouse cursor over the main window is the wait cursor. A request to
// close the main window meanwhile is held and carried out once the command is
// over. Afterwards the window is enabled and active again, with the focus on
// the control that had it.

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

// True when no window is in the foreground, or one of this process's.
bool ForegroundIsOursOrNone();

// Called as a box or dialog of `owner` has closed: while a command keeps the
// owner disabled, the system hands the activation to some other window, maybe
// another program's; it goes back to the owner, which the user was using.
void TakeBackActivation(HWND owner);

}  // namespace forms::win32

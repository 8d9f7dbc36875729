#pragma once
// The half of a form's window that no toolkit owns: one command at a time, the
// close that waits for the command's end, and the end of the application's
// message loop once the main form's window has closed.
//
// A press on the main form runs as the window's command (RunCommand). While it
// runs, no second command starts, and a request to close the window is held
// and carried out once the command is over. A backend may hold the end of the
// message loop the same way (HoldLoopEnd). Each backend's form window derives
// from this and fills in what its toolkit does: the guard around the command
// (no input to the window, the wait cursor), what follows it, and closing.

#include <functional>

namespace forms {

// What becomes of a request to close the window or to end the loop.
enum class Request { GoesAhead, Held };

// Whether the window still exists once a command is over.
enum class AfterCommand { WindowKept, WindowGone };

class FormWindowBase {
public:
    FormWindowBase(const FormWindowBase&) = delete;
    FormWindowBase& operator=(const FormWindowBase&) = delete;

    // Runs `command` as the window's one command, inside the backend's guard. A
    // command asked for while one runs is dropped. Once it is over, a held end
    // of the loop and then a held close are carried out, unless the window is
    // gone. A command that throws leaves the window idle, and the exception
    // goes on up.
    void RunCommand(const std::function<void()>& command);

    bool CommandRunning() const { return command_ == Command::Running; }

    // Asked as the window is about to close: Held while a command runs, and the
    // backend's DoClose follows at its end; else GoesAhead.
    Request AskToClose();

    // While a command runs, has the message loop end once the command is over
    // and returns Held; else returns GoesAhead.
    Request HoldLoopEnd();

    // Makes this the main form's window: once it has closed, `endLoop` ends the
    // application's message loop.
    void EndLoopOnClose(std::function<void()> endLoop) { endLoop_ = std::move(endLoop); }

    // Called by the backend once the window has closed.
    void Closed();

    // Sizes, places and shows the window as its form's design says, active.
    virtual void ShowPlaced() = 0;

protected:
    FormWindowBase() = default;
    virtual ~FormWindowBase() = default;

    // Runs the command inside the toolkit's guard: no input to the window, the
    // wait cursor over it.
    virtual void DoRunCommand(const std::function<void()>& command) = 0;
    // What the toolkit's window does once a command is over.
    virtual AfterCommand DoAfterCommand() = 0;
    // Closes the window whose close was held; it asks AskToClose again.
    virtual void DoClose() = 0;

private:
    void EndLoop() const;

    enum class Command { Idle, Running } command_ = Command::Idle;
    Request close_ = Request::GoesAhead;
    Request loopEnd_ = Request::GoesAhead;
    std::function<void()> endLoop_;
};

}  // namespace forms

#include "FormWindowBase.h"

#include <utility>

void forms::FormWindowBase::RunCommand(const std::function<void()>& command)
{
    if (command_ == Command::Running)
        return;
    {
        // Idle again on every way out, thread cancellation's unwinding included.
        struct Running {
            Command& state;
            explicit Running(Command& s) : state(s) { state = Command::Running; }
            ~Running() { state = Command::Idle; }
        } running(command_);
        DoRunCommand(command);
    }
    if (DoAfterCommand() == AfterCommand::WindowGone)
        return;
    if (std::exchange(loopEnd_, Request::GoesAhead) == Request::Held)
        EndLoop();
    if (std::exchange(close_, Request::GoesAhead) == Request::Held)
        DoClose();
}

forms::Request forms::FormWindowBase::AskToClose()
{
    // Closing the main form now would end every event loop under the running
    // command, a library's own among them: the close waits for its end.
    if (command_ == Command::Running)
        close_ = Request::Held;
    return command_ == Command::Running ? Request::Held : Request::GoesAhead;
}

forms::Request forms::FormWindowBase::HoldLoopEnd()
{
    if (command_ == Command::Running)
        loopEnd_ = Request::Held;
    return command_ == Command::Running ? Request::Held : Request::GoesAhead;
}

void forms::FormWindowBase::Closed()
{
    EndLoop();
}

void forms::FormWindowBase::EndLoop() const
{
    if (endLoop_)
        endLoop_();
}

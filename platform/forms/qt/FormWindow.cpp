#include "FormWindow.h"

#include <QCloseEvent>

#include "TopLevel.h"

forms::FormWindow::FormWindow() = default;

forms::FormWindow::~FormWindow() = default;

void forms::FormWindow::SetDesign(QRect outerBounds, Placement placement)
{
    designed_ = outerBounds;
    placement_ = placement;
}

void forms::FormWindow::ShowPlaced()
{
    const QMargins frame = PrepareTopLevel(*this);
    const QSize outer = designed_.size();
    const QPoint topLeft =
        placement_ == Placement::ScreenCenter ? CentredOnScreen(*this, outer) : designed_.topLeft();
    PlaceFrame(*this, frame, outer, topLeft);
    show();
    activateWindow();
}

void forms::FormWindow::RunCommand(const std::function<void()>& command)
{
    if (command_ == Command::Running)
        return;
    if (!closeRequests_)
        closeRequests_ = std::make_unique<CloseRequestWatch>(*this, [this] {
            if (command_ == Command::Running)
                close_ = Close::Held;
        });
    {
        // Idle again on every way out, thread cancellation's unwinding included.
        struct Running {
            Command& state;
            explicit Running(Command& s) : state(s) { state = Command::Running; }
            ~Running() { state = Command::Idle; }
        } running(command_);
        command();
    }
    if (close_ == Close::Held) {
        close_ = Close::NotAsked;
        close();
    }
}

void forms::FormWindow::closeEvent(QCloseEvent* event)
{
    // Closing the main form now would end every event loop under the running
    // command, the library's own among them: the close waits for its end.
    if (command_ == Command::Running) {
        close_ = Close::Held;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (endLoop_)
        endLoop_();
}

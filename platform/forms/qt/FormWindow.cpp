/*
 * Keeps a form window's designed outer bounds and placement until ShowPlaced sizes and shows it,
 * frame included. Commands run under RunGuarded; close requests from closeEvent and from the watch
 * made on the first command both go through AskToClose.
 */
#include "FormWindow.h"

#include <QCloseEvent>

#include "Command.h"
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
    const QPoint topLeft = placement_ == Placement::ScreenCenter ? CentredOnScreen(*this, outer) : designed_.topLeft();
    PlaceFrame(*this, frame, outer, topLeft);
    show();
    activateWindow();
}

void forms::FormWindow::DoRunCommand(const std::function<void()>& command)
{
    if (!closeRequests_)
        closeRequests_ = std::make_unique<CloseRequestWatch>(*this, [this] { AskToClose(); });
    RunGuarded(*this, command);
}

void forms::FormWindow::closeEvent(QCloseEvent* event)
{
    // A held request is ignored so the window stays open; Closed runs only after Qt's own close
    // handling.
    if (AskToClose() == Request::Held) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    Closed();
}

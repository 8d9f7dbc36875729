/*
 * FormWindow keeps the designed outer bounds and placement until ShowPlaced applies them; closing
 * the main form's window terminates the application.
 */
#include "FormWindow.h"

#include <QCloseEvent>

#include "TopLevel.h"
#include "forms/Forms.h"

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

void forms::FormWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Closing any other form's window leaves the application running.
    if (Application != nullptr && Application->MainForm() == &form_)
        Application->Terminate();
}

#pragma once
// The window that a form shows as: a QWidget with the core's command state
// (FormWindowBase.h), whose command runs without input to the window and under
// the wait cursor (Command.h).

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

#include "FormDesign.h"
#include "FormWindowBase.h"

namespace forms {

class CloseRequestWatch;

class FormWindow : public QWidget, public FormWindowBase {
public:
    FormWindow();
    ~FormWindow() override;

    // The outer bounds from the layout, frame included, and how to place them.
    void SetDesign(QRect outerBounds, Placement placement);
    QRect DesignedBounds() const { return designed_; }

    // Sizes the window so that its frame measures the designed outer size,
    // places it and shows it.
    void ShowPlaced() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void DoRunCommand(const std::function<void()>& command) override;
    AfterCommand DoAfterCommand() override { return AfterCommand::WindowKept; }
    void DoClose() override { close(); }

    QRect designed_;
    Placement placement_ = Placement::Designed;
    // Sees the window manager's close requests that Qt drops while a modal
    // dialog of the command blocks the window; made on the first command.
    std::unique_ptr<CloseRequestWatch> closeRequests_;
};

}  // namespace forms

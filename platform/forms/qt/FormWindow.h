#pragma once
// The window that a form shows as.

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

#include "FormDesign.h"

namespace forms {

class CloseRequestWatch;

class FormWindow : public QWidget {
public:
    FormWindow();
    ~FormWindow() override;

    // The outer bounds from the layout, frame included, and how to place them.
    void SetDesign(QRect outerBounds, Placement placement);
    QRect DesignedBounds() const { return designed_; }

    // Sizes the window so that its frame measures the designed outer size,
    // places it and shows it.
    void ShowPlaced();

    // Runs `command` as the window's one command (see Command.h). A command
    // asked for while one runs is dropped. A close asked for meanwhile waits
    // until the command is over and then closes the window.
    void RunCommand(const std::function<void()>& command);

    // Makes this the main form's window: once it has closed, `endLoop` ends the
    // application's message loop.
    void EndLoopOnClose(std::function<void()> endLoop) { endLoop_ = std::move(endLoop); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> endLoop_;
    QRect designed_;
    Placement placement_ = Placement::Designed;
    enum class Command { Idle, Running } command_ = Command::Idle;
    enum class Close { NotAsked, Held } close_ = Close::NotAsked;
    // Sees the window manager's close requests that Qt drops while a modal
    // dialog of the command blocks the window; made on the first command.
    std::unique_ptr<CloseRequestWatch> closeRequests_;
};

}  // namespace forms

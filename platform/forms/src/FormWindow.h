#pragma once
// The window that a form shows as.

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

class TForm;

namespace forms {

class CloseRequestWatch;

enum class Placement { Designed, ScreenCenter };

class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm& form);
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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TForm& form_;
    QRect designed_;
    Placement placement_ = Placement::Designed;
    enum class Command { Idle, Running } command_ = Command::Idle;
    enum class Close { NotAsked, Held } close_ = Close::NotAsked;
    // Sees the window manager's close requests that Qt drops while a modal
    // dialog of the command blocks the window; made on the first command.
    std::unique_ptr<CloseRequestWatch> closeRequests_;
};

}  // namespace forms

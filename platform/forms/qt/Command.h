#pragma once
// A press on the main form, run as one command.
//
// From the start of a button's OnClick on the main form until its end, the main
// window takes no input: mouse buttons, keys, the wheel, touch, tablets and
// shortcuts addressed to the window or to its controls are dropped, also while
// the handler runs an event loop of its own (a library's window, the forms
// layer's dialogs). No second press can start inside the first. The controls
// keep their look and the keyboard focus stays where it was. While the command
// runs, the mouse cursor over the main window is the wait cursor; every other
// window, the forms layer's own dialogs among them, keeps its own cursor. A
// request to close the main window meanwhile is held by the window and carried
// out once the command is over (FormWindowBase.h).
//
// Not done yet: input that the window system queued while the handler kept the
// thread busy without running any event loop is read when a loop next runs:
// under the command's own modal dialog, which blocks it, or after the command,
// when it acts as usual.

#include <QObject>
#include <functional>

class QWidget;

namespace forms {

// Drops input addressed to one window, for as long as it exists.
class InputBlock : public QObject {
public:
    explicit InputBlock(QWidget& window);
    ~InputBlock() override;
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    QWidget& window_;
};

// Runs `handler` without input to `window` and under the wait cursor: the guard
// around the main form's command.
void RunGuarded(QWidget& window, const std::function<void()>& handler);

}  // namespace forms

#include "Command.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>
#include <QWindow>

namespace {

// The events by which a user acts on a window.
bool IsInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// True when `receiver` is `window`, its native window, one of its controls, or
// an object that belongs to one of them (a shortcut, an action). A dialog owned
// by the window is a window of its own and does not count.
bool BelongsTo(const QObject* receiver, const QWidget& window)
{
    for (const QObject* object = receiver; object != nullptr; object = object->parent()) {
        if (object->isWidgetType())
            return static_cast<const QWidget*>(object)->window() == &window;
        if (object->isWindowType())
            return object == window.windowHandle();
    }
    return false;
}

// The wait cursor over a window, and the cursor it had before afterwards.
class WaitCursor {
public:
    explicit WaitCursor(QWidget& window)
        : window_(window), hadOwn_(window.testAttribute(Qt::WA_SetCursor)), before_(window.cursor())
    {
        window_.setCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (hadOwn_)
            window_.setCursor(before_);
        else
            window_.unsetCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    QWidget& window_;
    bool hadOwn_;
    QCursor before_;
};

}  // namespace

forms::InputBlock::InputBlock(QWidget& window) : window_(window)
{
    // On the application, not on the window: input reaches the controls as
    // events of their own, and shortcuts reach the objects that own them.
    QCoreApplication::instance()->installEventFilter(this);
}

forms::InputBlock::~InputBlock()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool forms::InputBlock::eventFilter(QObject* receiver, QEvent* event)
{
    return IsInput(event->type()) && BelongsTo(receiver, window_);
}

void forms::RunGuarded(QWidget& window, const std::function<void()>& handler)
{
    const InputBlock noInput(window);
    const WaitCursor busy(window);
    handler();
}

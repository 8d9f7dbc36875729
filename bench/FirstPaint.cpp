/*
 * The watch's methods share run_, armed_ and marked_. Run clears the outcome and arms the watch,
 * eventFilter marks the first counted paint and queues Finish, and either Finish or OnWatchdog
 * disarms it and dismisses. Finish checks all of this state again, because it arrives through the
 * event loop, possibly after Run has already returned.
 */
#include "FirstPaint.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>

bench::FirstPaint::FirstPaint(Counts counts, Dismiss dismiss, std::chrono::milliseconds limit)
    : counts_(std::move(counts)), dismiss_(std::move(dismiss))
{
    watchdog_.setSingleShot(true);
    watchdog_.setInterval(limit);
    connect(&watchdog_, &QTimer::timeout, this, &FirstPaint::OnWatchdog);
    qApp->installEventFilter(this);
}

bench::FirstPaint::~FirstPaint()
{
    qApp->removeEventFilter(this);
}

bench::FirstPaint::Outcome bench::FirstPaint::Run(const std::function<void()>& trigger)
{
    outcome_ = Outcome{};
    ++run_;
    marked_ = false;
    armed_ = true;
    watchdog_.start();
    trigger();
    watchdog_.stop();
    armed_ = false;
    return outcome_;
}

bool bench::FirstPaint::eventFilter(QObject* watched, QEvent* event)
{
    // The filter always returns false, so the paint still reaches its widget. marked_ stops later
    // paints of the same pass from queuing a second Finish.
    if (event->type() != QEvent::Paint || !armed_ || marked_ || !watched->isWidgetType())
        return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    if (!counts_(*window))
        return false;
    marked_ = true;
    // The paint itself runs once this filter returns; the window counts as
    // shown when the whole pass of painting is over.
    QMetaObject::invokeMethod(
        this, [this, run = run_, target = QPointer<QWidget>(window)] { Finish(run, target); }, Qt::QueuedConnection);
    return false;
}

void bench::FirstPaint::Finish(unsigned run, const QPointer<QWidget>& window)
{
    // Once the watchdog has fired, armed_ is false, so a late Finish cannot set painted next to
    // timedOut. A window deleted in the meantime is skipped.
    if (run != run_ || !armed_ || window.isNull())
        return;
    outcome_.paintedAt = Clock::now();
    outcome_.painted = true;
    armed_ = false;
    dismiss_(*window);
}

void bench::FirstPaint::OnWatchdog()
{
    outcome_.timedOut = true;
    armed_ = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && counts_(*window))
            dismiss_(*window);
    }
}

bool bench::IsModalDialog(const QWidget& window)
{
    return qobject_cast<const QDialog*>(&window) != nullptr && window.isModal() &&
           QApplication::activeModalWidget() == &window;
}

void bench::AcceptDialog(QWidget& window)
{
    // The cast is unchecked, so this is valid only for windows that are QDialogs, such as those
    // IsModalDialog accepts.
    static_cast<QDialog&>(window).done(QDialog::Accepted);
}

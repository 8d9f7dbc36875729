#pragma once
// Times a window to its first paint and then dismisses it, so that benchmarks
// can open modal dialogs without anyone there to close them.
//
// While Run is inside its trigger, the watch filters the application's events.
// The first QEvent::Paint that reaches a widget of a window that `counts`
// accepts marks that window. When that paint is over, on the event loop's next
// pass, the time is taken and `dismiss` gets the window; it must close it (for
// a modal dialog, end its exec). A watchdog dismisses every counted window that
// is still open when the time limit runs out and marks the run as timed out,
// so that no benchmark can hang.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>

namespace bench {

class FirstPaint : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    using Counts = std::function<bool(const QWidget& window)>;
    using Dismiss = std::function<void(QWidget& window)>;

    struct Outcome {
        bool painted = false;   // a counted window was painted and then dismissed
        bool timedOut = false;  // the watchdog had to dismiss it
        Clock::time_point paintedAt;
    };

    FirstPaint(Counts counts, Dismiss dismiss, std::chrono::milliseconds limit);
    ~FirstPaint() override;

    // Calls `trigger`, which opens the window and returns once it is closed
    // again (a modal dialog's exec, or a local event loop that `dismiss` quits).
    Outcome Run(const std::function<void()>& trigger);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Finish(unsigned run, const QPointer<QWidget>& window);
    void OnWatchdog();

    Counts counts_;
    Dismiss dismiss_;
    QTimer watchdog_;
    unsigned run_ = 0;  // counts the runs, so that a late call from an earlier run is ignored
    bool armed_ = false;
    bool marked_ = false;
    Outcome outcome_;
};

// Counts any modal dialog that is open.
bool IsModalDialog(const QWidget& window);

// Ends a modal dialog's exec as if OK had been pressed.
void AcceptDialog(QWidget& window);

}  // namespace bench

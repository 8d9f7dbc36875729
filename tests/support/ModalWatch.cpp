/*
 * Hands each modal message dialog that the trigger opens to inspect, once, while the trigger runs.
 * A 5 ms timer checks the active modal widget, and a property marks dialogs already handed over. A
 * single-shot watchdog closes whatever modal dialog is open when the timeout passes. Both timers
 * fire only from the event loops that the trigger's dialogs run. WithModalDialog passes only the
 * first dialog on.
 */
#include "ModalWatch.h"

#include <QApplication>
#include <QTimer>
#include <utility>

testing_support::ModalOutcome
testing_support::WithEachModalDialog(const std::function<void()>& trigger,
                                     const std::function<void(forms::MessageDialog&)>& inspect, int timeoutMs)
{
    // A dialog lives on its opener's stack, so the next one may have the same
    // address: a property marks those already handed over.
    static constexpr char kSeen[] = "modalWatchSeen";
    ModalOutcome outcome;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<forms::MessageDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->property(kSeen).toBool())
            return;
        dialog->setProperty(kSeen, true);
        outcome.appeared = true;
        inspect(*dialog);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        // It fires once, and closes any kind of modal dialog that is active at that moment.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            outcome.timedOut = true;
            dialog->done(0);
        }
    });
    poll.start();
    watchdog.start(timeoutMs);
    trigger();
    return outcome;
}

testing_support::ModalOutcome
testing_support::WithModalDialog(const std::function<void()>& trigger,
                                 const std::function<void(forms::MessageDialog&)>& inspect, int timeoutMs)
{
    bool first = true;
    return WithEachModalDialog(
        trigger,
        [&](forms::MessageDialog& dialog) {
            // std::exchange returns true only on the first call and leaves first false from then
            // on.
            if (std::exchange(first, false))
                inspect(dialog);
        },
        timeoutMs);
}

#include "ModalWatch.h"

#include <QApplication>
#include <QTimer>

testing_support::ModalOutcome testing_support::WithModalDialog(
    const std::function<void()>& trigger, const std::function<void(forms::MessageDialog&)>& inspect,
    int timeoutMs)
{
    ModalOutcome outcome;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<forms::MessageDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || outcome.appeared)
            return;
        outcome.appeared = true;
        inspect(*dialog);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (auto* dialog = QApplication::activeModalWidget()) {
            outcome.timedOut = true;
            static_cast<QDialog*>(dialog)->done(0);
        }
    });
    poll.start();
    watchdog.start(timeoutMs);
    trigger();
    return outcome;
}

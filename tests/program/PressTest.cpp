// A press of 调用 while it runs, offscreen: the main window takes no input, so
// nothing starts a second press, even while the library runs an event loop of
// its own; the cursor over the main window shows that the harness is busy; and
// a request to close the main window waits for the press to end. The library
// used is scanner_window, which opens a modeless window of its own and returns
// once that window is closed.

#include <QApplication>
#include <QCloseEvent>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ControlImpl.h"
#include "FormWindow.h"
#include "ModalWatch.h"
#include "Presses.h"
#include "TestDLL.h"
#include "loader/Loader.h"

namespace fs = std::filesystem;
using namespace press_support;

namespace {

const QString kScannerCaption = QStringLiteral("Quilmet scanner");

// The library's own windows that are open now.
QList<QWidget*> ScannerWindows()
{
    QList<QWidget*> open;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowTitle() == kScannerCaption)
            open.append(window);
    return open;
}

// As soon as the library's window is open, calls `act` with it; on the next
// turn of the event loop calls `check`, then closes the library's windows,
// which ends the library's call. After `timeoutMs` a watchdog closes, every
// few milliseconds from then on, whatever library window or modal dialog is
// still open, and marks the watch timed out: even presses nested by a fault
// unwind, and nothing hangs.
class ScannerWatch {
public:
    ScannerWatch(std::function<void(QWidget&)> act, std::function<void()> check, int timeoutMs = 10000)
    {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, [this, act, check] {
            const QList<QWidget*> open = ScannerWindows();
            if (open.isEmpty())
                return;
            if (!acted) {
                acted = true;
                act(*open.front());
                return;
            }
            if (!checked) {
                checked = true;
                check();
            }
            for (QWidget* window : open)
                window->close();
        });
        watchdog_.setSingleShot(true);
        QObject::connect(&watchdog_, &QTimer::timeout, [this] {
            QObject::connect(&sweep_, &QTimer::timeout, [this] {
                for (QWidget* window : ScannerWindows()) {
                    timedOut = true;
                    window->close();
                }
                if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    timedOut = true;
                    dialog->done(0);
                }
            });
            sweep_.start(5);
        });
        poll_.start();
        watchdog_.start(timeoutMs);
    }

    bool acted = false;
    bool checked = false;
    bool timedOut = false;

private:
    QTimer poll_;
    QTimer watchdog_;
    QTimer sweep_;
};

QPoint CentreOf(QPushButton& button)
{
    return button.geometry().center();
}

}  // namespace

class PressTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(ShowMainWindow()); }

    void inputDuringThePressStartsNoSecondPress_data()
    {
        // Input reaches no button; Click() presses 调用 down, without a press.
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("buttonsDown");
        QTest::newRow("click on 调用") << "click call" << 0;
        QTest::newRow("double click on 调用") << "double click call" << 0;
        QTest::newRow("Space") << "Space" << 0;
        QTest::newRow("Enter") << "Enter" << 0;
        QTest::newRow("Tab, then Space on 关闭") << "Tab Space" << 0;
        QTest::newRow("click on 关闭") << "click close" << 0;
        QTest::newRow("调用 pressed by the program") << "Click()" << 1;
    }

    // The library is loaded and called once, its window opens once, and the one
    // press shows its text once; the keys and clicks reached no button.
    void inputDuringThePressStartsNoSecondPress()
    {
        QFETCH(QString, input);
        QFETCH(int, buttonsDown);
        Install("scanner_window");
        const FixtureLog log("scanner_window.log");  // start-up, call, return, shutdown
        QPushButton& call = Button(frmVorlask->btnVorlask);
        QPushButton& close = Button(frmVorlask->btnClose);
        call.setFocus();
        QWindow* window = Window().windowHandle();
        int openAfterInput = -1;
        int downs = -1;
        ScannerWatch watch(
            [&](QWidget&) {
                const QSignalSpy callDown(&call, &QPushButton::pressed);
                const QSignalSpy closeDown(&close, &QPushButton::pressed);
                if (input == "click call")
                    QTest::mouseClick(window, Qt::LeftButton, {}, CentreOf(call));
                else if (input == "double click call")
                    QTest::mouseDClick(window, Qt::LeftButton, {}, CentreOf(call));
                else if (input == "Space")
                    QTest::keyClick(window, Qt::Key_Space);
                else if (input == "Enter")
                    QTest::keyClick(window, Qt::Key_Return);
                else if (input == "Tab Space") {
                    QTest::keyClick(window, Qt::Key_Tab);
                    QTest::keyClick(window, Qt::Key_Space);
                } else if (input == "click close")
                    QTest::mouseClick(window, Qt::LeftButton, {}, CentreOf(close));
                else
                    frmVorlask->btnVorlask->Click();
                downs = int(callDown.count() + closeDown.count());
            },
            [&] { openAfterInput = int(ScannerWindows().size()); });
        const Press press = PressCall();

        QVERIFY(watch.acted && !watch.timedOut);
        QCOMPARE(openAfterInput, 1);
        QVERIFY(press.shown);
        QCOMPARE(press.message, QStringLiteral("Scan finished"));
        QCOMPARE(log.Lines(), QStringLiteral("start-up\ncall\nreturn\nshutdown\n"));
        QCOMPARE(downs, buttonsDown);
        QVERIFY(!Loaded());
        QVERIFY(Window().isVisible());
        QCOMPARE(Window().focusWidget(), &call);
    }

    void theCursorShowsThePressIsRunning_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("message");
        QTest::newRow("library with a window") << "scanner_window"
                                               << "Scan finished";
        QTest::newRow("no library") << ""
                                    << "Unable to Load DLL.";
    }

    // The wait cursor over the main window and its buttons while the press
    // runs; the library's window and the harness's dialogs keep the normal one.
    void theCursorShowsThePressIsRunning()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, message);
        Install(fixture);
        QPushButton& call = Button(frmVorlask->btnVorlask);
        const auto shapes = [&](const QWidget& other) {
            return QStringList{ShapeName(Window().cursor()), ShapeName(call.cursor()), ShapeName(other.cursor()),
                               QApplication::overrideCursor() != nullptr ? QStringLiteral("override")
                                                                         : QStringLiteral("none")};
        };
        QStringList duringLibrary;
        QStringList duringDialog;
        QString shown;
        ScannerWatch watch([&](QWidget& scanner) { duringLibrary = shapes(scanner); }, [] {});
        const auto outcome = testing_support::WithModalDialog([] { frmVorlask->btnVorlask->Click(); },
                                                              [&](forms::MessageDialog& d) {
                                                                  duringDialog = shapes(d);
                                                                  shown = d.Message();
                                                                  QTest::keyClick(d.windowHandle(), Qt::Key_Return);
                                                              });
        QVERIFY(!watch.timedOut && outcome.appeared && !outcome.timedOut);
        QCOMPARE(shown, message);
        if (!fixture.isEmpty())
            QCOMPARE(duringLibrary, (QStringList{"wait", "wait", "arrow", "none"}));
        QCOMPARE(duringDialog, (QStringList{"wait", "wait", "arrow", "none"}));
        QCOMPARE(ShapeName(Window().cursor()), QStringLiteral("arrow"));
        QCOMPARE(ShapeName(call.cursor()), QStringLiteral("arrow"));
    }

    // Runs last: the close ends the message loop for good.
    void aCloseDuringThePressEndsTheProgramAfterIt()
    {
        Install("scanner_window");
        QStringList happened;
        connect(qApp, &QCoreApplication::aboutToQuit, [&] { happened << "quit"; });
        ScannerWatch watch(
            [&](QWidget&) {
                // What a window manager's close box leads to.
                QCloseEvent request;
                QCoreApplication::sendEvent(Window().windowHandle(), &request);
                happened << "close asked";
            },
            [&] {
                happened << (Window().isVisible() ? "main window open" : "main window closed");
                happened << "library window still open";
            });
        int result = -1;
        const auto outcome = testing_support::WithModalDialog(
            [&] {
                QTimer::singleShot(0, [] { frmVorlask->btnVorlask->Click(); });
                QTimer::singleShot(20000, [] { QApplication::exit(2); });  // watchdog
                result = QApplication::exec();
            },
            [&](forms::MessageDialog& d) {
                happened << "shown: " + d.Message();
                QTest::keyClick(d.windowHandle(), Qt::Key_Return);
            });
        QVERIFY(!watch.timedOut && !outcome.timedOut);
        QCOMPARE(happened, (QStringList{"close asked", "main window open", "library window still open",
                                        "shown: Scan finished", "quit"}));
        QCOMPARE(result, 0);
        QVERIFY(!Window().isVisible());
        QVERIFY(!Loaded());
    }

    void cleanupTestCase() { fs::remove(Beside()); }

private:
    static QString ShapeName(const QCursor& cursor)
    {
        switch (cursor.shape()) {
        case Qt::ArrowCursor:
            return QStringLiteral("arrow");
        case Qt::WaitCursor:
            return QStringLiteral("wait");
        case Qt::BusyCursor:
            return QStringLiteral("busy");
        default:
            return QString::number(int(cursor.shape()));
        }
    }
};

HARNESS_QTEST_MAIN(PressTest)
#include "PressTest.moc"

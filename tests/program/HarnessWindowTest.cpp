// The harness's own window and its press cycle, offscreen, over the fixture
// libraries. Each case copies one fixture beside this test's executable, where
// the loader looks first, exactly as a tester drops a library beside the harness.

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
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
#include "text/AnsiText.h"

namespace fs = std::filesystem;
using namespace press_support;
using testing_support::WithModalDialog;

namespace {

// Resizes the main window and handles every event that the resize posted.
// False when the window has not taken the size within five seconds.
[[nodiscard]] bool ResizeAndSettle(QSize size)
{
    // On some platforms the resize is not applied at once, so the wait below polls the window's
    // size rather than trusting this call.
    Window().resize(size);
    // qWaitFor keeps the event loop turning until the size matches, giving up after 5000 ms.
    const bool taken = QTest::qWaitFor([size] { return Window().size() == size; }, 5000);
    // Delivers any events the resize queued, so that the caller reads button geometry only after
    // they have run.
    QCoreApplication::sendPostedEvents();
    return taken;
}

}  // namespace

// Qt Test runs the private slots in declaration order. initTestCase shows the window first. The
// close case hides the window and ends the loop, so it must stay last before cleanup.
class HarnessWindowTest : public QObject {
    Q_OBJECT

private slots:
    // If the main window cannot be shown, the whole run fails here, because every later case
    // presses its buttons.
    void initTestCase() { QVERIFY(ShowMainWindow()); }

    void windowLooksAsDesigned()
    {
        QWidget& window = Window();
        QCOMPARE(window.windowTitle(), QStringLiteral("动态连接库测试"));
        // Offscreen there is no frame: the outer size is all client.
        QCOMPARE(window.frameGeometry().size(), QSize(258, 86));
        const QRect screen = window.screen()->geometry();
        // The window is centred with integer division. On a 1920×1080 screen the top-left corner
        // is ((1920−258)/2, (1080−86)/2) = (831, 497).
        QCOMPARE(window.frameGeometry().topLeft(), QPoint((screen.width() - 258) / 2, (screen.height() - 86) / 2));
        // The window background must match the application's button colour, not its window colour.
        QCOMPARE(window.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
        QCOMPARE(window.font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(window.font().pixelSize(), 11);

        // The two buttons sit one pixel apart vertically (15 against 16). 关闭 starts at 143, which
        // is 54 + 80 + 9.
        QCOMPARE(Button(frmVorlask->btnVorlask).geometry(), QRect(54, 15, 80, 26));
        QCOMPARE(Button(frmVorlask->btnVorlask).text(), QStringLiteral("调用"));
        QCOMPARE(Button(frmVorlask->btnClose).geometry(), QRect(143, 16, 80, 26));
        QCOMPARE(Button(frmVorlask->btnClose).text(), QStringLiteral("关闭"));
        QCOMPARE(Button(frmVorlask->btnVorlask).font().pixelSize(), 11);
        QVERIFY(Button(frmVorlask->btnVorlask).isVisible() && Button(frmVorlask->btnClose).isVisible());
    }

    void scalesWithTheDevicePixelRatio()
    {
        // Geometry stays in device-independent pixels; Qt paints it at the ratio.
        const qreal ratio = Window().devicePixelRatioF();
        // The ratio is checked against an expected value only when the environment names one;
        // otherwise any ratio is accepted.
        if (qEnvironmentVariableIsSet("HARNESS_EXPECT_SCALE"))
            QCOMPARE(ratio, qEnvironmentVariable("HARNESS_EXPECT_SCALE").toDouble());
        QCOMPARE(Window().frameGeometry().size(), QSize(258, 86));
        const QImage painted = Window().grab().toImage();
        // The grabbed image is in device pixels. At a ratio of 2, the 258×86 window paints as
        // 516×172.
        QCOMPARE(painted.size(), (QSizeF(Window().size()) * ratio).toSize());
    }

    void focusStartsOnCallAndTabMovesIt()
    {
        QCOMPARE(QApplication::focusWidget(), &Button(frmVorlask->btnVorlask));
        QTest::keyClick(Window().windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), &Button(frmVorlask->btnClose));
        // A second Tab must wrap back to 调用, so the tab chain may hold only these two buttons.
        QTest::keyClick(Window().windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), &Button(frmVorlask->btnVorlask));
    }

    void enterAndSpacePressTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void enterAndSpacePressTheFocusedButton()
    {
        QFETCH(int, key);
        // An empty fixture leaves no library beside the executable, so the press ends in the error
        // box.
        Install("");
        // Focus is set explicitly so the key reaches 调用 wherever earlier cases left it.
        Button(frmVorlask->btnVorlask).setFocus();
        const Press press = PressBy([key] { QTest::keyClick(Window().windowHandle(), Qt::Key(key)); });
        QVERIFY(press.shown);
        QVERIFY(press.errorBox);
    }

    void escapeDoesNothing()
    {
        // Escape must neither close the window nor start a press.
        const Press press = PressBy([] { QTest::keyClick(Window().windowHandle(), Qt::Key_Escape); });
        QVERIFY(!press.shown);
        QVERIFY(Window().isVisible());
    }

    // The window is sizeable, as the layout leaves it, and nothing lays its
    // buttons out again: they keep the layout's places at any size.
    void resizingLeavesTheButtonsWhereTheyAre_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("larger") << QSize(500, 300);
        // 120×30 is narrower and shorter than the buttons' extent (223 wide, 42 high), yet they
        // must keep their places.
        QTest::newRow("smaller than the buttons need") << QSize(120, 30);
    }

    void resizingLeavesTheButtonsWhereTheyAre()
    {
        QFETCH(QSize, size);
        const QSize before = Window().size();
        QVERIFY2(ResizeAndSettle(size), "the window kept its size");
        QCOMPARE(Button(frmVorlask->btnVorlask).geometry(), QRect(54, 15, 80, 26));
        QCOMPARE(Button(frmVorlask->btnClose).geometry(), QRect(143, 16, 80, 26));
        // The designed size is restored so later cases start from the same window.
        QVERIFY2(ResizeAndSettle(before), "the window kept its size");
    }

    void aPressLoadsCallsShowsAndReleases_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("message");
        QTest::newRow("ASCII text") << "ascii" << true << "Hello from Quilmet";
        QTest::newRow("text in the library's memory") << "owned_text" << true << "Text owned by Quilmet";
        // A null text and an empty text both show an empty message box.
        QTest::newRow("null") << "null_text" << true << "";
        QTest::newRow("empty text") << "empty_text" << true << "";
        QTest::newRow("no library") << "" << true << "Unable to Load DLL.";
        QTest::newRow("no export") << "no_export" << false << "";
        // Export lookup must match letter case exactly, so an export spelled in other case counts
        // as missing and nothing is shown.
        QTest::newRow("export in other letter case") << "wrong_case" << false << "";
    }

    void aPressLoadsCallsShowsAndReleases()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, shown);
        QFETCH(QString, message);
        Install(fixture);
        const Press press = PressCall();
        QCOMPARE(press.shown, shown);
        QCOMPARE(press.message, message);
        // This check applies only when a library was installed and its dialog showed. The
        // no-library row has nothing to keep loaded.
        if (shown && !fixture.isEmpty())
            QVERIFY2(press.loadedWhileShown, "the library was released before the dialog closed");
        QVERIFY2(!Loaded(), "the library is still loaded after the press");
        // When no export was found, the function pointer the press resolves must stay null rather
        // than keep an earlier value.
        if (!shown)
            QVERIFY(CreatePDFFromTwain == nullptr);
        QVERIFY(Window().isVisible());
    }

    // The handler calls the library through the fault guard: a fault or a
    // throw inside it shows the error box, after the library was released.
    void aFaultingPressShowsTheErrorBoxAndReleases_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("pattern");
        // The pattern is anchored to the whole message. The address is sixteen hex digits, and the
        // dots are escaped because this is a regular expression.
        QTest::newRow("read through null") << "read_null"
                                           << "Access violation at address [0-9A-F]{16} in module 'Quilmet\\.Dll'\\. "
                                              "Read of address 0000000000000000\\.";
        QTest::newRow("a thrown int") << "throws_int"
                                      << "Unknown exception in module 'Quilmet\\.Dll'\\.";
    }

    void aFaultingPressShowsTheErrorBoxAndReleases()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, pattern);
        Install(fixture);
        const Press press = PressCall();
        QVERIFY(press.shown);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(press.message).hasMatch(),
                 qPrintable(press.message));
        // This is the reverse of the ordinary press: here the library must already be released
        // while the error box shows.
        QVERIFY2(!press.loadedWhileShown, "the library was still loaded while the error box showed");
        QVERIFY2(!Loaded(), "the library is still loaded after the press");
        QVERIFY(Window().isVisible());
    }

    void textInTheLocalesCodesetIsShownAsUnicode()
    {
        Install("chinese");
        const Press press = PressCall();
        QVERIFY(press.shown);
        // The expected text depends on the locale codeset. Under UTF-8, GB18030 or GBK it is the
        // Chinese text; under any other codeset it is the English one.
        const bool chinese =
            QStringList{"UTF-8", "GB18030", "GBK"}.contains(QString::fromStdString(text::LocaleCodeset()));
        const QString expected = chinese ? QStringLiteral("扫描完成") : QStringLiteral("Scan complete");
        QCOMPARE(press.message, expected);
    }

    void everyPressRunsTheLibrarysStartUpAndShutdown()
    {
        Install("counters");
        // The log collects the lines the fixture writes. Two presses must give two
        // start-up/shutdown pairs, so the library is loaded and released on each press.
        const FixtureLog log("counters.log");
        QVERIFY(PressCall().shown);
        QVERIFY(PressCall().shown);
        QCOMPARE(log.Lines(), QStringLiteral("start-up\nshutdown\nstart-up\nshutdown\n"));
    }

    void theMainWindowTakesNoInputWhileTheDialogIsOpen()
    {
        Install("ascii");
        Button(frmVorlask->btnVorlask).setFocus();
        bool stillOpen = false;
        const auto outcome = WithModalDialog([] { frmVorlask->btnVorlask->Click(); },
                                             [&](forms::MessageDialog& d) {
                                                 // These keys go to the main window while the dialog
                                                 // is modal. If they got through, Tab would move
                                                 // focus to 关闭, which the focus check below would
                                                 // catch.
                                                 QTest::keyClick(Window().windowHandle(), Qt::Key_Tab);
                                                 QTest::keyClick(Window().windowHandle(), Qt::Key_Space);
                                                 // Checked before accepting, so it shows the keys
                                                 // neither closed nor replaced the dialog.
                                                 stillOpen = QApplication::activeModalWidget() == &d;
                                                 d.accept();
                                             });
        QVERIFY(outcome.appeared && !outcome.timedOut);
        QVERIFY(stillOpen);
        QCOMPARE(Window().focusWidget(), &Button(frmVorlask->btnVorlask));
        QVERIFY(Window().isVisible());
    }

    void closeHidesTheMainFormAndEndsTheLoop()
    {
        bool quit = false;
        // aboutToQuit confirms that the loop ended through the application's normal quit path.
        connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit = true; });
        // The click is queued with a zero delay so that it runs inside the exec below.
        QTimer::singleShot(0, [] { frmVorlask->btnClose->Click(); });
        // The watchdog exits with code 2, so a hang shows as a failed comparison with 0 instead of
        // blocking the run.
        QTimer::singleShot(10000, [] { QApplication::exit(2); });  // watchdog
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(quit);
        QVERIFY(!Window().isVisible());
    }

    // Removes the fixture copy left beside the executable by the last Install.
    void cleanupTestCase() { fs::remove(Beside()); }
};

// The .moc include that follows is needed because this Q_OBJECT class is declared in a .cpp file.
HARNESS_QTEST_MAIN(HarnessWindowTest)
#include "HarnessWindowTest.moc"

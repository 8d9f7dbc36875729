// The harness's window over libraries that change what the fault guard relies
// on: their own SIGSEGV handler, the default actions, an alternate signal
// stack of their own or none, or their own file overwritten just before they
// fault. The press after each still shows the error box with the fault's
// text, the library is released, and the window goes on working.

#include <QRegularExpression>
#include <QtTest>

#include "ControlImpl.h"
#include "FormWindow.h"
#include "ModalWatch.h"
#include "Presses.h"
#include "TestDLL.h"

using namespace press_support;

namespace {

const QString kReadNull = QStringLiteral(
    "Access violation at address [0-9A-F]{16} in module 'Quilmet\\.Dll'\\. Read of address 0000000000000000\\.");

}  // namespace

class GuardStaysArmedTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(ShowMainWindow()); }

    void theNextCrashStillGivesTheErrorBox_data()
    {
        QTest::addColumn<QString>("changer");
        QTest::addColumn<QString>("changerText");
        QTest::addColumn<QString>("crash");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("own SIGSEGV handler") << "own_segv_handler"
                                             << "Quilmet handles its own crashes"
                                             << "read_null" << kReadNull;
        QTest::newRow("default actions") << "resets_fault_handlers"
                                         << "Quilmet reset the fault signals"
                                         << "read_null" << kReadNull;
        QTest::newRow("own alternate stack") << "own_alternate_stack"
                                             << "Quilmet brought its own signal stack"
                                             << "stack_overflow"
                                             << "Stack overflow\\.";
        QTest::newRow("alternate stack off") << "disables_alternate_stack"
                                             << "Quilmet switched the signal stack off"
                                             << "stack_overflow"
                                             << "Stack overflow\\.";
    }

    void theNextCrashStillGivesTheErrorBox()
    {
        QFETCH(QString, changer);
        QFETCH(QString, changerText);
        QFETCH(QString, crash);
        QFETCH(QString, errorText);
        Install(changer);
        const Press changed = PressCall();
        QVERIFY(changed.shown);
        QCOMPARE(changed.message, changerText);

        Install(crash);
        ExpectErrorBox(PressCall(), errorText);
        if (!QTest::currentTestFailed())
            ExpectTheWindowStillWorks();
    }

    // The fixture overwrites the copy of itself that Install put beside the suite.
    void aLibraryThatOverwroteItsFileIsStillNamed()
    {
        Install("overwrites_own_file");
        ExpectErrorBox(PressCall(), kReadNull);
        if (!QTest::currentTestFailed())
            ExpectTheWindowStillWorks();
    }

    void cleanupTestCase() { Install(""); }

private:
    static void ExpectErrorBox(const Press& press, const QString& pattern)
    {
        QVERIFY(press.shown);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(press.message).hasMatch(),
                 qPrintable(press.message));
        QVERIFY2(!press.loadedWhileShown, "the library was still loaded while the error box showed");
        QVERIFY2(!Loaded(), "the library is still loaded after the press");
    }

    static void ExpectTheWindowStillWorks()
    {
        Install("ascii");
        const Press press = PressCall();
        QVERIFY(press.shown);
        QCOMPARE(press.message, QStringLiteral("Hello from Quilmet"));
        QVERIFY(Window().isVisible());
    }
};

HARNESS_QTEST_MAIN(GuardStaysArmedTest)
#include "GuardStaysArmedTest.moc"

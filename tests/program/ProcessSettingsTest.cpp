// Libraries that change process-wide settings, pressed through the harness's
// own window offscreen: the locale (all of it, one category, the calling
// thread's own) and SIGPIPE's action. The harness must go on decoding text in
// the codeset it started with, have its own locale and SIGPIPE action back
// while the text is shown and after the press, and survive a write to a
// closed pipe. Each run starts under the locale named by LC_ALL.

#include <locale.h>
#include <signal.h>

#include <QtTest>
#include <clocale>

#include "FormWindow.h"
#include "ModalWatch.h"
#include "Presses.h"
#include "TestDLL.h"
#include "forms/Forms.h"

using namespace press_support;

namespace {

// The process's locale and SIGPIPE action at one moment of a press.
struct Settings {
    QString locale;
    bool threadUsesGlobalLocale = false;
    void (*brokenPipe)(int) = nullptr;
};

Settings Now()
{
    Settings now;
    now.locale = QString::fromLatin1(std::setlocale(LC_ALL, nullptr));
    now.threadUsesGlobalLocale = uselocale(locale_t(nullptr)) == LC_GLOBAL_LOCALE;
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    now.brokenPipe = action.sa_handler;
    return now;
}

// What one press showed, and the settings while its text was shown.
struct Seen {
    bool shown = false;
    QString message;
    Settings whileShown;
};

Seen PressAndLook()
{
    Seen seen;
    const auto outcome = testing_support::WithModalDialog([] { frmVorlask->btnVorlask->Click(); },
                                                          [&](forms::MessageDialog& d) {
                                                              seen.message = d.Message();
                                                              seen.whileShown = Now();
                                                              QTest::keyClick(d.windowHandle(), Qt::Key_Return);
                                                          });
    seen.shown = outcome.appeared && !outcome.timedOut;
    return seen;
}

// What the chinese fixtures return, as the run's locale reads it.
QString ScanComplete()
{
    return qEnvironmentVariable("LC_ALL").startsWith(QStringLiteral("zh_CN")) ? QStringLiteral("扫描完成")
                                                                              : QStringLiteral("Scan complete");
}

}  // namespace

// The settings as the harness's start-up left them, taken before QtTest puts
// in its own signal handlers.
Settings g_atStart;

class ProcessSettingsTest : public QObject {
    Q_OBJECT

    const Settings& atStart_ = g_atStart;

    void compareWithStart(const Settings& settings, const char* when)
    {
        QVERIFY2(settings.locale == atStart_.locale,
                 qPrintable(QStringLiteral("%1: locale %2").arg(QLatin1String(when), settings.locale)));
        QVERIFY2(settings.threadUsesGlobalLocale, when);
        QVERIFY2(settings.brokenPipe == atStart_.brokenPipe, when);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(ShowMainWindow());

        QCOMPARE(atStart_.locale, qEnvironmentVariable("LC_ALL"));
        QVERIFY(atStart_.threadUsesGlobalLocale);
        QVERIFY2(atStart_.brokenPipe != SIG_DFL && atStart_.brokenPipe != SIG_IGN,
                 "the harness does not catch SIGPIPE");
    }

    void aLibrarysLocaleChangesNothingForTheHarness_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("whole locale set to C in start-up, call and shutdown") << "locale_c";
        QTest::newRow("LC_CTYPE of another codeset") << "locale_ctype";
        QTest::newRow("thread's own locale of another codeset") << "locale_thread";
    }

    void aLibrarysLocaleChangesNothingForTheHarness()
    {
        QFETCH(QString, fixture);
        Install(fixture);
        const Seen own = PressAndLook();
        QVERIFY(own.shown);
        QCOMPARE(own.message, ScanComplete());
        compareWithStart(own.whileShown, "while its text was shown");
        compareWithStart(Now(), "after the press");

        Install("chinese");
        const Seen later = PressAndLook();
        QVERIFY(later.shown);
        QCOMPARE(later.message, ScanComplete());
    }

    void aWriteToAClosedPipeFailsAndTheHarnessLives_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("plain write") << "sigpipe_write";
        QTest::newRow("SIGPIPE reset to its default in start-up, call and shutdown") << "sigpipe_default";
    }

    void aWriteToAClosedPipeFailsAndTheHarnessLives()
    {
        QFETCH(QString, fixture);
        Install(fixture);
        const Seen own = PressAndLook();
        QVERIFY(own.shown);
        QCOMPARE(own.message, QStringLiteral("The write to a closed pipe failed with EPIPE."));
        compareWithStart(own.whileShown, "while its text was shown");
        compareWithStart(Now(), "after the press");

        Install("sigpipe_write");
        const Seen later = PressAndLook();
        QVERIFY(later.shown);
        QCOMPARE(later.message, QStringLiteral("The write to a closed pipe failed with EPIPE."));
        QVERIFY(Window().isVisible());
    }

    void cleanupTestCase() { std::filesystem::remove(Beside()); }
};

int main(int argc, char** argv)
{
    const forms::PlatformUnits units;
    g_atStart = Now();
    ProcessSettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ProcessSettingsTest.moc"

// Libraries that do to the process what real ones do, pressed through the
// harness's own window, offscreen: a GLib source left behind, a GTK dialog of
// their own, and libraries that glibc keeps in memory after their release.
//
// What the harness tells about a library that stays is told once per process,
// so each kind of staying library gets a run of its own, chosen by
// RESIDENCY_RUN: "glib" (the default), "gtk" (needs an X display for GTK; Qt
// stays offscreen), or the name of a staying fixture. The cases of other runs
// are skipped.

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "FormWindow.h"
#include "ModalWatch.h"
#include "Presses.h"
#include "TestDLL.h"
#include "loader/Loader.h"

namespace fs = std::filesystem;
using namespace press_support;

namespace {

// The harness's title, from this executable's file name.
const QString kTitle = QStringLiteral("Libraryresidencytest");

constexpr int kPresses = 100;

QString Run()
{
    const QString run = qEnvironmentVariable("RESIDENCY_RUN");
    return run.isEmpty() ? QStringLiteral("glib") : run;
}

// The file names of the shared objects mapped into this process now.
std::set<QString> MappedObjects()
{
    std::set<QString> names;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            names.insert(QString::fromStdString(line.substr(slash + 1)));
    }
    return names;
}

QString Described(const std::vector<Shown>& dialogs)
{
    QStringList parts;
    for (const Shown& d : dialogs)
        parts << QStringLiteral("[%1] %2 (icon %3)").arg(d.caption, d.message).arg(int(d.icon));
    return parts.join(QStringLiteral("; "));
}

// One press that shows the library's text in a plain box and nothing else.
#define VERIFY_ONLY_TEXT(dialogs, text)                                                                                \
    do {                                                                                                               \
        const std::vector<Shown>& shown_ = (dialogs);                                                                  \
        QVERIFY2(shown_.size() == 1 && shown_[0].caption == kTitle && shown_[0].message == (text) &&                   \
                     shown_[0].icon == Icon::None,                                                                     \
                 qPrintable(Described(shown_)));                                                                       \
    } while (false)

// One press that shows the library's text, then a warning box with the notice.
#define VERIFY_TEXT_THEN_NOTICE(dialogs, text, notice)                                                                 \
    do {                                                                                                               \
        const std::vector<Shown>& shown_ = (dialogs);                                                                  \
        QVERIFY2(shown_.size() == 2 && shown_[0].message == (text) && shown_[0].icon == Icon::None,                    \
                 qPrintable(Described(shown_)));                                                                       \
        QCOMPARE(shown_[1].message, QString(notice));                                                                  \
        QCOMPARE(shown_[1].caption, kTitle);                                                                           \
        QCOMPARE(shown_[1].icon, Icon::Warning);                                                                       \
    } while (false)

// A fixture that stays in memory after its release, what its first three
// presses show, and the reason the notice gives.
struct Staying {
    const char* fixture;
    const char* texts[3];
    const char* notice;
};

const Staying kStaying[] = {
    {"unique_symbol",
     {"Call 1 of this copy", "Call 2 of this copy", "Call 3 of this copy"},
     "Quilmet.Dll stays loaded after its release: it defines GNU unique symbols, such as CallCount()::count. "
     "Every later press uses the copy that is in memory now, so a new build of Quilmet.Dll takes effect only "
     "after you restart the harness."},
    {"thread_local_destructor",
     {"Call 1 in this thread's session", "Call 2 in this thread's session", "Call 3 in this thread's session"},
     "Quilmet.Dll stays loaded after its release: it has thread-local objects with destructors. Every later "
     "press uses the copy that is in memory now, so a new build of Quilmet.Dll takes effect only after you "
     "restart the harness."},
    {"nodelete",
     {"Linked to stay", "Linked to stay", "Linked to stay"},
     "Quilmet.Dll stays loaded after its release: it is marked NODELETE. Every later press uses the copy that "
     "is in memory now, so a new build of Quilmet.Dll takes effect only after you restart the harness."},
};

const char kReplaced[] =
    "Quilmet.Dll has been replaced on disk, but the copy loaded earlier is still in memory and this press used "
    "it. A new build of Quilmet.Dll takes effect only after you restart the harness.";

const Staying* StayingOfThisRun()
{
    for (const Staying& staying : kStaying)
        if (Run() == QLatin1String(staying.fixture))
            return &staying;
    return nullptr;
}

}  // namespace

class LibraryResidencyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(ShowMainWindow()); }

    void theHarnessRunsNoGLibMainContext()
    {
        // The harness's loop must not run the default GLib main context, and
        // the environment that libraries see is the one the harness was given.
        const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QVERIFY(dispatcher != nullptr);
        QVERIFY2(!dispatcher->inherits("QEventDispatcherGlib"), dispatcher->metaObject()->className());
        QVERIFY(!qEnvironmentVariableIsSet("QT_NO_GLIB"));
    }

    void aGLibTimeoutLeftBehindIsHarmless()
    {
        if (Run() != QLatin1String("glib"))
            QSKIP("the glib run");
        Install("glib_timeout");
        const FixtureLog log("residency.log");
        // Each press's dialog runs the event loop while the sources left by
        // earlier presses point into code that is no longer mapped.
        for (int i = 0; i < kPresses; ++i) {
            VERIFY_ONLY_TEXT(PressCallShowingAll(), QStringLiteral("Device polling started"));
            QVERIFY2(!Loaded(), qPrintable(QStringLiteral("still loaded after press %1").arg(i + 1)));
        }
        QCOMPARE(log.Lines(), QStringLiteral("start-up\nshutdown\n").repeated(kPresses));
        QVERIFY(Window().isVisible());
    }

    void ordinaryLibrariesStillUnloadWithoutANotice()
    {
        if (Run() != QLatin1String("glib"))
            QSKIP("the glib run");
        for (const char* fixture : {"ascii", "counters", "ascii"}) {
            Install(QString::fromLatin1(fixture));
            const std::vector<Shown> shown = PressCallShowingAll();
            QCOMPARE(shown.size(), std::size_t(1));
            QVERIFY2(!Loaded(), fixture);
        }
    }

    void aGtkDialogInsideTheCallWorksOnEveryPress()
    {
        if (Run() != QLatin1String("gtk"))
            QSKIP("the gtk run, with a display for GTK");
        Install("gtk_dialog");
        const FixtureLog log("residency.log");
        qputenv("QUILMET_FIXTURE_DISMISS", "1");
        const std::set<QString> before = MappedObjects();
        for (int i = 0; i < kPresses; ++i) {
            VERIFY_ONLY_TEXT(PressShowingAll([] { frmVorlask->btnVorlask->Click(); }, 30000),
                             QStringLiteral("Page scanned after the GTK dialog"));
            QVERIFY2(!Loaded(), qPrintable(QStringLiteral("still loaded after press %1").arg(i + 1)));
        }
        qunsetenv("QUILMET_FIXTURE_DISMISS");
        QCOMPARE(log.Lines(), QStringLiteral("start-up\nshutdown\n").repeated(kPresses));

        QStringList stayed;
        for (const QString& name : MappedObjects())
            if (before.count(name) == 0)
                stayed << name;
        qInfo("shared objects that stay after the GTK presses: %s", qPrintable(stayed.join(QStringLiteral(" "))));
        QVERIFY(!stayed.filter(QRegularExpression(QStringLiteral("^libgtk-3\\.so"))).isEmpty());
        QVERIFY(!stayed.contains(QStringLiteral("Quilmet.Dll")));
    }

    void aLibraryThatStaysIsToldOncePerProcess()
    {
        const Staying* staying = StayingOfThisRun();
        if (staying == nullptr)
            QSKIP("the runs of the staying fixtures");
        Install(QString::fromLatin1(staying->fixture));
        VERIFY_TEXT_THEN_NOTICE(PressCallShowingAll(), QString::fromLatin1(staying->texts[0]), staying->notice);
        QVERIFY(Loaded());
        VERIFY_ONLY_TEXT(PressCallShowingAll(), QString::fromLatin1(staying->texts[1]));
    }

    void aReplacedFileIsNeverUsedSilently()
    {
        const Staying* staying = StayingOfThisRun();
        if (staying == nullptr)
            QSKIP("the runs of the staying fixtures");
        // A new file at the same path: the copy in memory answers, and the
        // harness says so, once for each new file.
        Install(QStringLiteral("ascii"));
        VERIFY_TEXT_THEN_NOTICE(PressCallShowingAll(), QString::fromLatin1(staying->texts[2]), kReplaced);
        const std::vector<Shown> again = PressCallShowingAll();
        QCOMPARE(again.size(), std::size_t(1));
        Install(QStringLiteral("chinese"));
        const std::vector<Shown> rebuilt = PressCallShowingAll();
        QCOMPARE(rebuilt.size(), std::size_t(2));
        QCOMPARE(rebuilt[1].message, QString::fromLatin1(kReplaced));
    }

    void cleanupTestCase() { fs::remove(Beside()); }
};

HARNESS_QTEST_MAIN(LibraryResidencyTest)

#include "LibraryResidencyTest.moc"

/*
 * Sets up and presses the harness's main window in tests. It copies a fixture library to the path
 * Beside gives, shows the main form, and clicks its button while a modal watch reads each message
 * dialog and dismisses it with Enter. Install, Loaded and the press helpers all work on that one
 * file path. ShowMainWindow must run before Window, Button or any press, because they reach the
 * form through frmVorlask. FixtureLog tells fixtures which log file to write to, through an
 * environment variable, for as long as it lives.
 */
#include "Presses.h"

#include <QLabel>
#include <QStyle>
#include <QtTest>
#include <fstream>
#include <sstream>

#include "ControlImpl.h"
#include "FormWindow.h"
#include "LibraryHandle.h"
#include "ModalWatch.h"
#include "TestDLL.h"
#include "loader/Loader.h"

namespace fs = std::filesystem;

namespace press_support {

fs::path Beside()
{
    return loader::ExecutableDirectory() / "Quilmet.Dll";
}

void Install(const QString& fixture)
{
    // Removing first is needed because copy_file with default options fails when the destination
    // exists. An empty fixture then leaves no library at all.
    fs::remove(Beside());
    if (!fixture.isEmpty())
        fs::copy_file(fs::path(HARNESS_FIXTURE_DIR) / fixture.toStdString() / "Quilmet.Dll", Beside());
}

bool Loaded()
{
    return testing_support::IsLoaded(Beside());
}

bool ShowMainWindow()
{
    Application->Initialize();
    Application->CreateForm(frmVorlask);
    if (frmVorlask == nullptr)
        return false;
    // Returns false when the window never becomes active, not only when the form was not created.
    static_cast<forms::FormWindow&>(Window()).ShowPlaced();
    return QTest::qWaitForWindowActive(&Window());
}

QWidget& Window()
{
    return forms::WidgetOf(*frmVorlask);
}

QPushButton& Button(TButton* button)
{
    return static_cast<QPushButton&>(forms::WidgetOf(*button));
}

FixtureLog::FixtureLog(const char* fileName) : path_(loader::ExecutableDirectory() / fileName)
{
    // The old log is removed so that Lines returns only what fixtures wrote since this object was
    // made.
    fs::remove(path_);
    qputenv("QUILMET_FIXTURE_LOG", QByteArray::fromStdString(path_.string()));
}

FixtureLog::~FixtureLog()
{
    // Only the variable is cleared; the file stays until the next FixtureLog of that name removes
    // it.
    qunsetenv("QUILMET_FIXTURE_LOG");
}

QString FixtureLog::Lines() const
{
    std::stringstream lines;
    lines << std::ifstream(path_).rdbuf();
    return QString::fromStdString(lines.str());
}

Press PressBy(const std::function<void()>& press)
{
    Press seen;
    // Every field is filled inside the callback, while the dialog is still open, so
    // loadedWhileShown tells whether the library was loaded at that moment.
    const auto outcome = testing_support::WithModalDialog(press, [&](forms::MessageDialog& d) {
        seen.message = d.Message();
        seen.errorBox = d.Message() == QStringLiteral("Unable to Load DLL.");
        seen.loadedWhileShown = Loaded();
        QTest::keyClick(d.windowHandle(), Qt::Key_Return);
    });
    // False both when no dialog appeared and when the watchdog had to close one.
    seen.shown = outcome.appeared && !outcome.timedOut;
    return seen;
}

Press PressCall()
{
    return PressBy([] { frmVorlask->btnVorlask->Click(); });
}

namespace {

// Which standard icon the dialog's icon label shows, compared pixel for pixel.
Icon IconOf(const forms::MessageDialog& dialog)
{
    // Only the first label holding a pixmap decides the result; labels with a null image are
    // skipped.
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        const QImage shown = label->pixmap().toImage();
        if (shown.isNull())
            continue;
        const auto standard = [&](QStyle::StandardPixmap kind) {
            // The standard icon is asked for at the shown image's logical size, so both images can
            // match at the same scale. For example, a 64 x 64 image at device pixel ratio 2 asks
            // for 32 x 32.
            return dialog.style()->standardIcon(kind).pixmap(shown.size() / shown.devicePixelRatio()).toImage();
        };
        if (shown == standard(QStyle::SP_MessageBoxCritical))
            return Icon::Stop;
        if (shown == standard(QStyle::SP_MessageBoxWarning))
            return Icon::Warning;
        return Icon::Other;
    }
    return Icon::None;
}

}  // namespace

std::vector<Shown> PressShowingAll(const std::function<void()>& press, int timeoutMs)
{
    std::vector<Shown> seen;
    const testing_support::ModalOutcome outcome = testing_support::WithEachModalDialog(
        press,
        [&](forms::MessageDialog& dialog) {
            seen.push_back({dialog.windowTitle(), dialog.Message(), IconOf(dialog)});
            QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
        },
        timeoutMs);
    // When the watchdog closed a dialog, this extra entry makes any comparison against the
    // expected dialogs fail.
    if (outcome.timedOut)
        seen.push_back({QStringLiteral("(watchdog)"), QStringLiteral("a dialog was still open"), Icon::Other});
    return seen;
}

std::vector<Shown> PressCallShowingAll()
{
    return PressShowingAll([] { frmVorlask->btnVorlask->Click(); });
}

}  // namespace press_support

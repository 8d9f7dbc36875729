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
    fs::remove(path_);
    qputenv("QUILMET_FIXTURE_LOG", QByteArray::fromStdString(path_.string()));
}

FixtureLog::~FixtureLog()
{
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
    const auto outcome = testing_support::WithModalDialog(press, [&](forms::MessageDialog& d) {
        seen.message = d.Message();
        seen.errorBox = d.Message() == QStringLiteral("Unable to Load DLL.");
        seen.loadedWhileShown = Loaded();
        QTest::keyClick(d.windowHandle(), Qt::Key_Return);
    });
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
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        const QImage shown = label->pixmap().toImage();
        if (shown.isNull())
            continue;
        const auto standard = [&](QStyle::StandardPixmap kind) {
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
    // A dialog lives on its opener's stack, so the next one may have the same
    // address: a property marks those already read.
    static constexpr char kRead[] = "pressSupportRead";
    std::vector<Shown> seen;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<forms::MessageDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->property(kRead).toBool())
            return;
        dialog->setProperty(kRead, true);
        seen.push_back({dialog->windowTitle(), dialog->Message(), IconOf(*dialog)});
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
    });
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            timedOut = true;
            dialog->done(0);
        }
    });
    poll.start();
    watchdog.start(timeoutMs);
    press();
    if (timedOut)
        seen.push_back({QStringLiteral("(watchdog)"), QStringLiteral("a dialog was still open"), Icon::Other});
    return seen;
}

std::vector<Shown> PressCallShowingAll()
{
    return PressShowingAll([] { frmVorlask->btnVorlask->Click(); });
}

}  // namespace press_support

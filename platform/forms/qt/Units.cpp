// The Qt side of the platform's units: the process's broken pipes, and Qt's
// application object with the program's icon.

#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "Backend.h"
#include "Executable.h"
#include "forms/Resources.h"

namespace {

// Runs inside a signal handler and does nothing. With SIGPIPE caught, a write
// to a pipe or socket whose other end is closed fails with EPIPE instead of
// ending the process, as it does on the platform the harness stands in for.
// Caught rather than ignored: exec puts a caught signal back to its default
// action but keeps an ignored one ignored, so programs that a library starts
// still end on a broken pipe as programs expect.
void OnBrokenPipe(int /*signal*/) {}

void TakeBrokenPipesAsErrors()
{
    struct sigaction action {};
    action.sa_handler = OnBrokenPipe;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

// Makes Qt use its own event dispatcher rather than GLib's for the QApplication
// made in this scope, and leaves the environment as it found it. GLib's
// dispatcher runs the default GLib main context, where a library may leave a
// source behind (g_timeout_add) whose callback lies in its code once it is
// unloaded; nothing in the harness runs that context then.
class WithoutGLibDispatcher {
public:
    WithoutGLibDispatcher()
    {
        if (const char* value = std::getenv(kVariable))
            previous_ = value;
        setenv(kVariable, "1", 1);
    }
    WithoutGLibDispatcher(const WithoutGLibDispatcher&) = delete;
    WithoutGLibDispatcher& operator=(const WithoutGLibDispatcher&) = delete;
    ~WithoutGLibDispatcher()
    {
        if (previous_)
            setenv(kVariable, previous_->c_str(), 1);
        else
            unsetenv(kVariable);
    }

private:
    static constexpr const char* kVariable = "QT_NO_GLIB";
    std::optional<std::string> previous_;  // the value it had before, if any
};

std::unique_ptr<QApplication> MakeQApplication(int& argc, char** argv)
{
    const WithoutGLibDispatcher dispatcher;
    return std::make_unique<QApplication>(argc, argv);
}

// MAINICON, the program's icon, shown for every window and the task-bar entry.
void LoadMainIcon()
{
    const std::string_view xpm = forms::ProgramResources().mainIcon;
    if (xpm.empty())
        return;
    // The built-in XPM reader, without first asking every image format plugin.
    QByteArray bytes = QByteArray::fromRawData(xpm.data(), qsizetype(xpm.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "XPM");
    reader.setAutoDetectImageFormat(false);
    const QImage icon = reader.read();
    if (!icon.isNull())
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
}

// Qt's application object, given the program's name and nothing else, so that
// no argument can steer it.
struct QtToolkit : forms::backend::Toolkit {
    std::string programName;
    int argc = 1;
    char* argv[2] = {};
    std::unique_ptr<QApplication> qt;
};

}  // namespace

void forms::backend::PrepareProcess()
{
    // A broken pipe is an error of the write.
    TakeBrokenPipesAsErrors();
}

std::unique_ptr<forms::backend::Toolkit> forms::backend::StartToolkit()
{
    auto toolkit = std::make_unique<QtToolkit>();
    const std::string path = ExecutablePath();
    toolkit->programName = path.substr(path.find_last_of('/') + 1);
    toolkit->argv[0] = toolkit->programName.data();
    toolkit->qt = MakeQApplication(toolkit->argc, toolkit->argv);
    // The application ends when its main form closes, not with its last window.
    QApplication::setQuitOnLastWindowClosed(false);
    LoadMainIcon();
    return toolkit;
}

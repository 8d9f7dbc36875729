#include <QApplication>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "Executable.h"
#include "forms/Forms.h"
#include "loader/ProcessSettings.h"
#include "text/AnsiText.h"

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

}  // namespace

struct forms::PlatformUnits::Toolkit {
    std::string programName;
    int argc = 1;
    char* argv[2] = {};
    std::unique_ptr<QApplication> qt;
    std::unique_ptr<TApplication> application;
};

forms::PlatformUnits::PlatformUnits() : toolkit_(std::make_unique<Toolkit>())
{
    // The run-time library: 8-bit text is in the codeset of the environment's
    // locale, fixed now for the life of the process, and a broken pipe is an
    // error of the write. The loader puts the locale and SIGPIPE back whenever
    // a library's code has changed them.
    std::setlocale(LC_ALL, "");
    text::FixAnsiCodeset();
    TakeBrokenPipesAsErrors();
    loader::KeepProcessSettings();

    // The forms library. Qt is given the program's name and nothing else, so
    // that no argument can steer it.
    Toolkit& toolkit = *toolkit_;
    const std::string path = ExecutablePath();
    toolkit.programName = path.substr(path.find_last_of('/') + 1);
    toolkit.argv[0] = toolkit.programName.data();
    toolkit.qt = MakeQApplication(toolkit.argc, toolkit.argv);
    // The application ends when its main form closes, not with its last window.
    QApplication::setQuitOnLastWindowClosed(false);
    toolkit.application = std::make_unique<TApplication>();
    Application = toolkit.application.get();

    // Dialogs need no initialisation of their own.
}

forms::PlatformUnits::~PlatformUnits()
{
    toolkit_->application.reset();
    Application = nullptr;
    toolkit_->qt.reset();
}

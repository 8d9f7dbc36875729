#include <QApplication>
#include <clocale>
#include <cstdlib>

#include "Dispatch.h"
#include "Title.h"
#include "forms/Forms.h"

namespace {

// Makes Qt use its own event dispatcher rather than GLib's for the QApplication
// made in this scope, and leaves the environment as it found it. GLib's
// dispatcher runs the default GLib main context, where a library may leave a
// source behind (g_timeout_add) whose callback lies in its code once it is
// unloaded; nothing in the harness runs that context then.
class WithoutGLibDispatcher {
public:
    WithoutGLibDispatcher() : wasSet_(std::getenv(kVariable) != nullptr)
    {
        if (!wasSet_)
            setenv(kVariable, "1", 1);
    }
    WithoutGLibDispatcher(const WithoutGLibDispatcher&) = delete;
    WithoutGLibDispatcher& operator=(const WithoutGLibDispatcher&) = delete;
    ~WithoutGLibDispatcher()
    {
        if (!wasSet_)
            unsetenv(kVariable);
    }

private:
    static constexpr const char* kVariable = "QT_NO_GLIB";
    bool wasSet_;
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
    // The run-time library: 8-bit text is in the codeset of the environment's locale.
    std::setlocale(LC_ALL, "");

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

int forms::RunMainBlock(const std::function<void()>& mainBlock)
{
    bool completed = false;
    Dispatch([&] {
        mainBlock();
        completed = true;
    });
    return completed ? 0 : 1;
}

#pragma once
// Pressing the harness's own buttons offscreen, over the fixture libraries.
//
// A suite copies one fixture beside its executable, where the loader looks
// first, exactly as a tester drops a library beside the harness, and then
// presses 调用 with the dialog it opens read and dismissed by a watchdog-guarded
// watch. The suites that use this share the folder beside the executable, so
// they run one at a time.

#include <QPushButton>
#include <QString>
#include <filesystem>
#include <functional>
#include <vector>

#include "forms/StdCtrls.h"

namespace press_support {

// Where the loader looks first for Quilmet.Dll: beside the test's executable.
std::filesystem::path Beside();

// Puts the named fixture beside the executable, or nothing for "".
void Install(const QString& fixture);

// True while the library beside the executable is loaded in this process.
bool Loaded();

// Initialises the application, creates the main window from its layout, shows
// it where the program would and waits until it is active; false when the
// window was not created or never became active.
bool ShowMainWindow();

// The main window and one of its buttons, as Qt widgets.
QWidget& Window();
QPushButton& Button(TButton* button);

// What one press showed, if anything, and whether the library was loaded then.
struct Press {
    bool shown = false;
    bool errorBox = false;
    QString message;
    bool loadedWhileShown = false;
};

// The file a fixture logs its start-up, call and shutdown lines to, beside the
// executable and named by QUILMET_FIXTURE_LOG for as long as this exists.
class FixtureLog {
public:
    explicit FixtureLog(const char* fileName);
    ~FixtureLog();
    FixtureLog(const FixtureLog&) = delete;
    FixtureLog& operator=(const FixtureLog&) = delete;

    // Everything logged so far.
    QString Lines() const;

private:
    std::filesystem::path path_;
};

// Runs `press`, reads the first message dialog it opens and dismisses it with Enter.
Press PressBy(const std::function<void()>& press);

// Clicks 调用.
Press PressCall();

// The icon a message dialog shows.
enum class Icon { None, Stop, Warning, Other };

// One message dialog, as its user saw it.
struct Shown {
    QString caption;
    QString message;
    Icon icon = Icon::None;
};

// Every message dialog that one press showed, in order, each dismissed with
// Enter; a watchdog closes a dialog still open after `timeoutMs` and the press
// then ends with a failed check.
std::vector<Shown> PressShowingAll(const std::function<void()>& press, int timeoutMs = 10000);

// Clicks 调用 and reads every dialog.
std::vector<Shown> PressCallShowingAll();

}  // namespace press_support

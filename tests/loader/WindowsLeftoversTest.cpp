// What a library leaves behind in the process when it is released, pressed
// as the harness presses it (LeftoverPress.h): windows of its own, a window
// of someone else's that it subclassed, timers, hooks, exception handlers and
// threads of its own, a shutdown that never finishes, and a library that
// stays in memory after its release.
//
// Each case releases its library in a process of its own (a death test): what
// the loader tells is told once per process and kind, a hung shutdown leaves
// the system's loader lock taken, and a pinned library never goes. The case
// writes what it sees to standard error, one line per observation as it goes,
// so that a leftover that crashes the process shows where it did; every step
// that could hang has a bound, watched by the case's main thread.
//
// The thread's windows are top-level windows, which Wine makes only on a
// display: CMake runs this program on a private X display.

#include <windows.h>
#include <winternl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "LeftoverPress.h"
#include "TempFolder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------
// A case in a process of its own.

constexpr int kHung = 3;
constexpr int kThrew = 4;

// The lines a case writes, and the step it is in: the case's main thread
// watches the step's bound while another thread runs the steps.
class CaseReport {
public:
    using Clock = std::chrono::steady_clock;

    // Writes one observation on standard error at once.
    void Add(const std::string& line)
    {
        const std::lock_guard lock(mutex_);
        std::fputs((line + "\n").c_str(), stderr);
        std::fflush(stderr);
    }

    // The steps from here on must end within the bound.
    void Begin(std::string step, std::chrono::milliseconds bound)
    {
        const std::lock_guard lock(mutex_);
        step_ = std::move(step);
        bound_ = bound;
        deadline_ = Clock::now() + bound;
        changed_.notify_all();
    }

    // The steps are done; the process may end.
    void Finish(int code)
    {
        const std::lock_guard lock(mutex_);
        code_ = code;
        finished_ = true;
        changed_.notify_all();
    }

    // Waits until the steps are done or overrun their bound, and returns the
    // process's exit code.
    int WaitForTheSteps()
    {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            if (Clock::now() >= deadline_) {
                std::fprintf(stderr, "%s did not end within %lld ms\n", step_.c_str(),
                             static_cast<long long>(bound_.count()));
                std::fflush(stderr);
                return kHung;
            }
            changed_.wait_until(lock, deadline_);
        }
        return code_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string step_ = "the case";
    std::chrono::milliseconds bound_ = 90s;
    Clock::time_point deadline_ = Clock::now() + 90s;
    bool finished_ = false;
    int code_ = 0;
};

// Runs the steps on a thread of their own and ends the process with 0 once
// they are done, kHung when a step overruns its bound, kThrew when they throw.
// The process ends by TerminateProcess, so that nothing of a library still in
// it runs at the exit, and no hung shutdown holding the loader lock blocks it.
[[noreturn]] void RunCase(const std::function<void(CaseReport&)>& steps)
{
    CaseReport report;
    std::thread([&report, &steps] {
        try {
            steps(report);
            report.Finish(0);
        } catch (const std::exception& error) {
            report.Add(std::string("threw: ") + error.what());
            report.Finish(kThrew);
        }
    }).detach();
    const int code = report.WaitForTheSteps();
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::abort();  // TerminateProcess does not return for the calling process
}

std::string YesNo(bool value)
{
    return value ? "yes" : "no";
}

std::string Listed(const std::vector<std::string>& notices)
{
    if (notices.empty())
        return "none";
    std::string text;
    for (const std::string& notice : notices)
        text += (text.empty() ? "" : " | ") + notice;
    return text;
}

// Waits up to the bound for the condition, checking it every 20 ms.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        Sleep(20);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Where the library was, and whether it is still there.

// The addresses a library's image took while it was loaded, read from its
// headers then, so that they can be compared after it is gone.
struct ImageRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;

    bool Holds(std::uintptr_t address) const { return address >= begin && address < end; }
    bool Holds(LONG_PTR address) const { return Holds(static_cast<std::uintptr_t>(address)); }
};

ImageRange RangeOf(HMODULE module)
{
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto begin = reinterpret_cast<std::uintptr_t>(base);
    return {begin, begin + headers->OptionalHeader.SizeOfImage};
}

// Whether a module is mapped at the image's base; no reference is taken.
bool IsMapped(const ImageRange& image)
{
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(image.begin), &module) != 0;
}

// ---------------------------------------------------------------------------
// The test's own windows, and the library's among the thread's.

constexpr UINT kPing = WM_APP + 7;
constexpr LRESULT kAnswer = 0x5157;

LRESULT CALLBACK OwnProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kPing)
        return kAnswer;
    return DefWindowProcW(window, message, wParam, lParam);
}

constexpr wchar_t kOwnClass[] = L"LeftoversTestWindow";

// A top-level window of the test's own class, as the harness's main window
// is during a press; destroyed when the object goes.
class OwnWindow {
public:
    explicit OwnWindow(bool shown)
    {
        static const ATOM registered = [] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = OwnProcedure;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = kOwnClass;
            return RegisterClassW(&windowClass);
        }();
        if (registered == 0)
            throw std::runtime_error("the test's window class cannot be registered");
        window_ = CreateWindowExW(0, kOwnClass, L"Leftovers test", WS_OVERLAPPEDWINDOW, 10, 10, 240, 120, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        if (window_ == nullptr)
            throw std::runtime_error("no top-level window can be made here (Wine needs a display for one)");
        if (shown)
            ShowWindow(window_, SW_SHOWNOACTIVATE);
    }
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;
    ~OwnWindow() { DestroyWindow(window_); }

    HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

BOOL CALLBACK Collect(HWND window, LPARAM windows)
{
    reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
    return TRUE;
}

// Every window of the calling thread: top-level ones (hidden ones and owned
// dialogs too), their children, and message-only windows.
std::vector<HWND> ThreadWindows()
{
    std::vector<HWND> topLevel;
    EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(&topLevel));
    std::vector<HWND> windows = topLevel;
    for (const HWND window : topLevel)
        EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&windows));
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
         window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
        if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
            windows.push_back(window);
    }
    return windows;
}

bool IsDialog(HWND window)
{
    wchar_t name[16] = {};
    return GetClassNameW(window, name, 16) != 0 && std::wstring_view(name) == L"#32770";
}

// Whether a message to the window would run code of the library: its window
// procedure, or a dialog's dialog procedure, lies in the image.
bool RunsCodeOf(HWND window, const ImageRange& image)
{
    if (image.Holds(GetWindowLongPtrW(window, GWLP_WNDPROC)))
        return true;
    return IsDialog(window) && image.Holds(GetWindowLongPtrW(window, DWLP_DLGPROC));
}

int WindowsRunningCodeOf(const ImageRange& image)
{
    int count = 0;
    for (const HWND window : ThreadWindows())
        count += RunsCodeOf(window, image) ? 1 : 0;
    return count;
}

// Which procedure the test's own window runs, asked without running the
// library's: the own one must answer the ping.
std::string OwnWindowState(const OwnWindow& own, const ImageRange& image)
{
    const LONG_PTR procedure = GetWindowLongPtrW(own.get(), GWLP_WNDPROC);
    if (image.Holds(procedure))
        return "runs the library's procedure";
    if (procedure != reinterpret_cast<LONG_PTR>(OwnProcedure))
        return "runs another procedure";
    return SendMessageW(own.get(), kPing, 0, 0) == kAnswer ? "answers with its own procedure"
                                                           : "its own procedure gave no answer";
}

// A message that dispatching would hand to the library's code: a WM_TIMER
// with a timer procedure (lParam), which can only be the library's, since
// the test's own timers have none; or one for a window of the library's
// procedure. Wine passes a handle of its own as the timer procedure rather
// than its address, so the address cannot be compared.
bool MeantForTheLibrary(const MSG& message, const ImageRange& image)
{
    if (message.message == WM_TIMER && message.lParam != 0)
        return true;
    return message.hwnd != nullptr && RunsCodeOf(message.hwnd, image);
}

// A thread timer of the test's own, without a timer procedure, killed when
// the object goes.
class OwnTimer {
public:
    explicit OwnTimer(UINT milliseconds) : id_(SetTimer(nullptr, 0, milliseconds, nullptr))
    {
        if (id_ == 0)
            throw std::runtime_error("the test's timer cannot be set");
    }
    OwnTimer(const OwnTimer&) = delete;
    OwnTimer& operator=(const OwnTimer&) = delete;
    ~OwnTimer() { KillTimer(nullptr, id_); }

    bool IsIt(const MSG& message) const
    {
        return message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == id_;
    }

private:
    UINT_PTR id_;
};

// Counts the exceptions raised in the image while the object lives: code of
// the library that runs after its release faults there. Wine swallows such a
// fault where it calls a hook or a timer procedure (Windows too, for timer
// procedures), so a handler first in line is the one place that sees it. A
// vectored handler has no context of its own, hence the one watch of the
// process in a static.
class FaultWatch {
public:
    explicit FaultWatch(const ImageRange& image) : image_(image)
    {
        active_ = this;
        handler_ = AddVectoredExceptionHandler(1, Count);
        if (handler_ == nullptr)
            throw std::runtime_error("the test's exception handler cannot be added");
    }
    FaultWatch(const FaultWatch&) = delete;
    FaultWatch& operator=(const FaultWatch&) = delete;
    ~FaultWatch()
    {
        RemoveVectoredExceptionHandler(handler_);
        active_ = nullptr;
    }

    int count() const { return count_; }

private:
    static LONG CALLBACK Count(EXCEPTION_POINTERS* pointers)
    {
        FaultWatch* const watch = active_;
        if (watch != nullptr &&
            watch->image_.Holds(reinterpret_cast<std::uintptr_t>(pointers->ExceptionRecord->ExceptionAddress)))
            ++watch->count_;
        return EXCEPTION_CONTINUE_SEARCH;
    }

    static inline std::atomic<FaultWatch*> active_{nullptr};
    ImageRange image_;
    std::atomic<int> count_{0};
    void* handler_ = nullptr;
};

// Gives whatever the library left on this thread its chance to run: creates
// and destroys a window (WH_CBT hooks), pumps the thread's messages
// (WH_GETMESSAGE hooks, timers, the windows' procedures), sends the own
// window a message (WH_CALLWNDPROC hooks, a subclass) and lets the system
// handle a fault of its own (vectored handlers), until a timer of the test's
// own, slower than the library's 50 ms, has fired three times. Messages for
// the library's code are counted and dropped, so that a window or timer left
// behind shows as a count; a hook or handler left behind runs into the
// unloaded code, which a FaultWatch sees where the system survives it.
int ExerciseLeftovers(const OwnWindow& own, const ImageRange& image)
{
    {
        const OwnWindow created(false);
    }
    const OwnTimer timer(60);
    int ticks = 0;
    int meantForTheLibrary = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ticks < 3) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the test's own 60 ms timer did not fire three times within 5 s");
        PostMessageW(own.get(), kPing, 0, 0);
        MSG message;
        // Bounded, since a window that never paints keeps WM_PAINT coming.
        for (int taken = 0; taken < 1000 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++taken) {
            if (timer.IsIt(message)) {
                ++ticks;
            } else if (MeantForTheLibrary(message, image)) {
                ++meantForTheLibrary;
                if (message.message == WM_PAINT)
                    ValidateRect(message.hwnd, nullptr);  // or it would come again at once
            } else {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        if (GetWindowLongPtrW(own.get(), GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(OwnProcedure))
            SendMessageW(own.get(), kPing, 0, 0);
        // Address 16 faults; the system handles that itself, after every
        // vectored handler. (Address 0 it answers without touching memory.)
        IsBadReadPtr(reinterpret_cast<const void*>(std::uintptr_t{16}), 1);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return meantForTheLibrary;
}

// ---------------------------------------------------------------------------
// Leftovers the release removes.

struct LeftoverCase {
    const char* fixture;
    const char* text;    // what its call returns
    const char* notice;  // what the loader tells once
};

void PrintTo(const LeftoverCase& leftover, std::ostream* out)
{
    *out << leftover.fixture;
}

constexpr char kWindowNotice[] =
    "Quilmet.Dll left a window of its own open. The harness destroyed it before unloading the library.";
constexpr char kSubclassNotice[] =
    "Quilmet.Dll left its window procedure on a window that is not its own. The harness put the window's own "
    "procedure back before unloading the library.";
constexpr char kTimerNotice[] =
    "Quilmet.Dll left a timer running. The harness stopped it before unloading the library.";
constexpr char kHookNotice[] =
    "Quilmet.Dll left a hook installed. The harness removed it before unloading the library.";
constexpr char kHandlerNotice[] =
    "Quilmet.Dll left an exception handler installed. The harness removed it before unloading the library.";

// One press and what it left: its text, whether the library is still mapped,
// whether any window of the thread still runs its code, which procedure the
// test's own window runs, what the loader told, and whether pumping the
// thread's messages met the library's code or ran it.
void PressAndLook(CaseReport& report, const std::string& label, const fs::path& library, const OwnWindow& own)
{
    report.Begin(label, 20s);
    leftovers::PressedLibrary pressed(library);
    const ImageRange image = RangeOf(pressed.handle());
    report.Add(label + ": " + pressed.Call());
    // From the release on: what the release itself sends to a window of the
    // library after unloading it runs into unmapped code too.
    const FaultWatch faults(image);
    report.Begin("the release", 20s);
    pressed.Release();
    report.Begin("looking at what is left", 20s);
    report.Add("mapped after the release: " + YesNo(IsMapped(image)));
    report.Add("windows running its code: " + std::to_string(WindowsRunningCodeOf(image)));
    report.Add("own window: " + OwnWindowState(own, image));
    report.Add("notices: " + Listed(leftovers::TakeNotices()));
    report.Add("messages meant for its code: " + std::to_string(ExerciseLeftovers(own, image)));
    report.Add("faults in its code: " + std::to_string(faults.count()));
}

std::string ExpectedPress(const std::string& label, const std::string& text, const std::string& notices)
{
    return label + ": " + text + "\n" +
           "mapped after the release: no\n"
           "windows running its code: 0\n"
           "own window: answers with its own procedure\n"
           "notices: " +
           notices + "\n" +
           "messages meant for its code: 0\n"
           "faults in its code: 0\n";
}

class LeftoverDeathTest : public testing::TestWithParam<LeftoverCase> {};

// The library is gone after the press, nothing of it runs afterwards, and the
// loader tells once what it removed: a second press of the same library
// leaves the same and is cleaned up the same, without a second notice.
TEST_P(LeftoverDeathTest, IsRemovedBeforeTheUnloadAndToldOnce)
{
    const LeftoverCase& leftover = GetParam();
    const fs::path library = FixturePath(leftover.fixture);
    const std::string expected =
        ExpectedPress("press 1", leftover.text, leftover.notice) + ExpectedPress("press 2", leftover.text, "none");
    EXPECT_EXIT(RunCase([&library](CaseReport& report) {
                    leftovers::KeepProcessSettings();
                    const OwnWindow own(true);
                    PressAndLook(report, "press 1", library, own);
                    PressAndLook(report, "press 2", library, own);
                }),
                testing::ExitedWithCode(0), testing::Eq(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Loader, LeftoverDeathTest,
    testing::Values(LeftoverCase{"leaves_window", "Quilmet left a window open", kWindowNotice},
                    LeftoverCase{"leaves_window_on_load", "Quilmet left a window open while it loaded", kWindowNotice},
                    LeftoverCase{"leaves_shown_window", "Quilmet left a shown window open", kWindowNotice},
                    LeftoverCase{"leaves_message_window", "Quilmet left a message window open", kWindowNotice},
                    LeftoverCase{"leaves_dialog", "Quilmet left a dialog open", kWindowNotice},
                    LeftoverCase{"subclasses_window", "Quilmet subclassed a window", kSubclassNotice},
                    LeftoverCase{"leaves_timer", "Quilmet left a timer running", kTimerNotice},
                    LeftoverCase{"leaves_window_timer", "Quilmet left a timer on a window", kTimerNotice},
                    LeftoverCase{"leaves_hook", "Quilmet left a hook installed", kHookNotice},
                    LeftoverCase{"leaves_cbt_hook", "Quilmet left a hook installed", kHookNotice},
                    LeftoverCase{"leaves_vectored_handler", "Quilmet left an exception handler installed",
                                 kHandlerNotice}),
    [](const testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.fixture); });

// ---------------------------------------------------------------------------
// A thread left running, and a shutdown that never finishes.

// A manual-reset event of the test's own, closed when the object goes.
class OwnEvent {
public:
    explicit OwnEvent(const std::wstring& name) : handle_(CreateEventW(nullptr, TRUE, FALSE, name.c_str()))
    {
        if (handle_ == nullptr)
            throw std::runtime_error("the test's event cannot be made");
    }
    OwnEvent(const OwnEvent&) = delete;
    OwnEvent& operator=(const OwnEvent&) = delete;
    ~OwnEvent() { CloseHandle(handle_); }

    bool IsSet(DWORD waitMilliseconds) const { return WaitForSingleObject(handle_, waitMilliseconds) == WAIT_OBJECT_0; }

private:
    HANDLE handle_;
};

// The library's thread sleeps 2.5 s after the call: the release must come
// back at once, leave the library mapped while the thread runs, and unload
// it after the thread ended, with nothing of it crashing meanwhile.
TEST(LeftoverThreadDeathTest, KeepsTheLibraryLoadedUntilTheThreadEnds)
{
    const std::string expected =
        "press: Quilmet left a thread running\n"
        "thread still running after the release: yes\n"
        "mapped after the release: yes\n"
        "notices: Quilmet.Dll left a thread running. The harness keeps the library loaded until the thread ends.\n"
        "thread ended: yes\n"
        "unmapped after the thread's end: yes\n";
    EXPECT_EXIT(RunCase([](CaseReport& report) {
                    leftovers::KeepProcessSettings();
                    // The fixture sets the event of this name as its thread ends.
                    const OwnEvent ended(L"Local\\QuilmetThreadEnded." + std::to_wstring(GetCurrentProcessId()));
                    leftovers::PressedLibrary pressed(FixturePath("leaves_thread"));
                    const ImageRange image = RangeOf(pressed.handle());
                    report.Add("press: " + pressed.Call());
                    report.Begin("the release", 20s);
                    pressed.Release();
                    report.Begin("waiting for the thread", 30s);
                    report.Add("thread still running after the release: " + YesNo(!ended.IsSet(0)));
                    report.Add("mapped after the release: " + YesNo(IsMapped(image)));
                    report.Add("notices: " + Listed(leftovers::TakeNotices()));
                    report.Add("thread ended: " + YesNo(ended.IsSet(10'000)));
                    report.Add("unmapped after the thread's end: " +
                               YesNo(WaitUntil([&image] { return !IsMapped(image); }, 10s)));
                }),
                testing::ExitedWithCode(0), testing::Eq(expected));
}

// DllMain waits in its detach for a thread it starts there, which needs the
// loader lock that the unload holds: after the loader's 5 s the harness ends
// that thread, and the unload goes on.
TEST(UnloadDeadlockDeathTest, EndsTheThreadTheShutdownWaitsForAndUnloads)
{
    const std::string expected =
        "press: Quilmet will not finish unloading\n"
        "the release returned\n"
        "mapped after the release: no\n"
        "notices: Quilmet.Dll did not finish unloading within 5 seconds: its shutdown code waited for a thread it "
        "had started, which cannot run while a library is being unloaded. The harness ended that thread, and the "
        "library was unloaded.\n"
        "another library loads: yes\n"
        "notices: none\n";
    EXPECT_EXIT(RunCase([](CaseReport& report) {
                    leftovers::KeepProcessSettings();
                    leftovers::PressedLibrary pressed(FixturePath("unload_waits_for_thread"));
                    report.Add("press: " + pressed.Call());
                    const ImageRange image = RangeOf(pressed.handle());
                    report.Begin("FreeLibrary", 10s);
                    pressed.Release();
                    report.Add("the release returned");
                    report.Add("mapped after the release: " + YesNo(IsMapped(image)));
                    report.Add("notices: " + Listed(leftovers::TakeNotices()));
                    report.Begin("LoadLibraryA of another library", 3s);
                    report.Add("another library loads: " + YesNo(leftovers::LoadsNow(FixturePath("ascii"))));
                    report.Add("notices: " + Listed(leftovers::TakeNotices()));
                }),
                testing::ExitedWithCode(0), testing::Eq(expected));
}

// DllMain waits in its detach for what never comes, holding the loader lock
// for good: every box, load or thread of the process would wait for it, so
// the harness ends with its line instead of freezing.
TEST(UnloadDeadlockDeathTest, AShutdownThatNeverReturnsEndsTheHarnessWithItsLine)
{
    EXPECT_EXIT(
        {
            leftovers::KeepProcessSettings();
            leftovers::PressedLibrary pressed(FixturePath("unload_never_returns"));
            if (pressed.Call() != "Quilmet will never finish unloading")
                std::_Exit(71);
            pressed.Release();
            std::_Exit(72);
        },
        testing::ExitedWithCode(1),
        testing::Eq("loader_leftover_tests: Quilmet.Dll did not finish unloading within 5 seconds: its shutdown code "
                    "holds the system's loader and does not return, so the harness ends\n"));
}

// ---------------------------------------------------------------------------
// Libraries that stay loaded after their release.

// A reference of the test's own through the system's LoadLibraryW, which the
// loader does not see: "something else in the process" that holds the library.
class SystemReference {
public:
    explicit SystemReference(const fs::path& path) : module_(LoadLibraryW(path.wstring().c_str()))
    {
        if (module_ == nullptr)
            throw std::runtime_error("the system cannot load " + path.string());
    }
    SystemReference(const SystemReference&) = delete;
    SystemReference& operator=(const SystemReference&) = delete;
    ~SystemReference() { ::FreeLibrary(module_); }

private:
    HMODULE module_;
};

// Puts another library's file at the path of one that is loaded. The system
// may refuse to write over a mapped image (Wine does, with a sharing
// violation); a mapped file can still be renamed, so the loaded one is moved
// aside and the new one takes its place, as a build writing a new file does.
void ReplaceLoadedFile(const fs::path& path, const fs::path& replacement)
{
    try {
        fs::copy_file(replacement, path, fs::copy_options::overwrite_existing);
        std::cout << "wrote over the loaded file\n";
    } catch (const fs::filesystem_error&) {
        fs::rename(path, fs::path(path).concat(".old"));
        fs::copy_file(replacement, path);
        std::cout << "moved the loaded file aside\n";
    }
}

struct StayingCase {
    const char* label;
    const char* fixture;
    bool heldElsewhere;  // the test holds a reference of its own throughout
    const char* text;
    const char* notice;  // what the loader tells after the first release
};

void PrintTo(const StayingCase& staying, std::ostream* out)
{
    *out << staying.label;
}

class StaysLoadedDeathTest : public testing::TestWithParam<StayingCase> {};

constexpr char kReplacedNotice[] =
    "Quilmet.Dll has been replaced on disk, but the copy loaded earlier is still in memory and this press used it. "
    "A new build of Quilmet.Dll takes effect only after you restart the harness.";

// The first release tells once that the library stays and why. A press that
// gets the copy in memory back after a new file took its path is answered
// by the old copy and says so, once for each new file.
TEST_P(StaysLoadedDeathTest, IsToldOnceAndEachNewFileAtItsPathIsTold)
{
    const StayingCase& staying = GetParam();
    const std::string text = staying.text;
    const std::string expected = "press 1: " + text + "\n" +
                                 "mapped after the release: yes\n"
                                 "notices: " +
                                 staying.notice + "\n" + "press 2: " + text + "\n" +
                                 "notices: none\n"
                                 "press 3: " +
                                 text + "\n" + "notices: " + kReplacedNotice + "\n" + "press 4: " + text + "\n" +
                                 "notices: none\n"
                                 "press 5: " +
                                 text + "\n" + "notices: " + kReplacedNotice + "\n";
    EXPECT_EXIT(RunCase([&staying](CaseReport& report) {
                    leftovers::KeepProcessSettings();
                    const TempFolder folder;
                    const fs::path path = folder.path() / "Quilmet.Dll";
                    fs::copy_file(FixturePath(staying.fixture), path);
                    std::optional<SystemReference> held;
                    if (staying.heldElsewhere)
                        held.emplace(path);
                    const auto press = [&report, &path](int number) {
                        leftovers::PressedLibrary pressed(path);
                        const ImageRange image = RangeOf(pressed.handle());
                        report.Add("press " + std::to_string(number) + ": " + pressed.Call());
                        pressed.Release();
                        if (number == 1)
                            report.Add("mapped after the release: " + YesNo(IsMapped(image)));
                        report.Add("notices: " + Listed(leftovers::TakeNotices()));
                    };
                    press(1);
                    press(2);
                    // Each new file differs from the one before in size.
                    ReplaceLoadedFile(path, FixturePath("counters"));
                    press(3);
                    press(4);
                    ReplaceLoadedFile(path, FixturePath("empty_text"));
                    press(5);
                }),
                testing::ExitedWithCode(0), testing::Eq(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Loader, StaysLoadedDeathTest,
    testing::Values(
        StayingCase{"PinnedItself", "pins_itself", false, "Quilmet pinned itself",
                    "Quilmet.Dll stays loaded after its release: it pinned itself in memory (GetModuleHandleEx with "
                    "the pin flag). Every later press uses the copy that is in memory now, so a new build of "
                    "Quilmet.Dll takes effect only after you restart the harness."},
        StayingCase{"HeldElsewhere", "ascii", true, "Hello from Quilmet",
                    "Quilmet.Dll stays loaded after its release: something else in the process still holds it. "
                    "Every later press uses the copy that is in memory now, so a new build of Quilmet.Dll takes "
                    "effect only after you restart the harness."}),
    [](const testing::TestParamInfo<StayingCase>& info) { return std::string(info.param.label); });

// A thread-local object with a destructor, made on the calling thread, holds
// the library until that thread ends: the runtime takes a reference to the
// library for it. The second press gets the same copy, with the object.
TEST(StaysLoadedDeathTest, AThreadLocalObjectHoldsTheLibrary)
{
    const std::string expected =
        "press 1: Call 1 in this thread's session\n"
        "notices: Quilmet.Dll stays loaded after its release: it holds a reference to itself (GetModuleHandleEx), "
        "as a thread-local object with a destructor does until the thread that made it ends. Every later press "
        "uses the copy that is in memory now, so a new build of Quilmet.Dll takes effect only after you restart "
        "the harness.\n"
        "press 2: Call 2 in this thread's session\n"
        "notices: none\n";
    EXPECT_EXIT(RunCase([](CaseReport& report) {
                    leftovers::KeepProcessSettings();
                    for (int number = 1; number <= 2; ++number) {
                        leftovers::PressedLibrary pressed(FixturePath("thread_local_destructor"));
                        report.Add("press " + std::to_string(number) + ": " + pressed.Call());
                        pressed.Release();
                        report.Add("notices: " + Listed(leftovers::TakeNotices()));
                    }
                }),
                testing::ExitedWithCode(0), testing::Eq(expected));
}

// ---------------------------------------------------------------------------
// A thousand presses.

// The process's handles, counted in the system's list of all handles: Wine's
// GetProcessHandleCount always answers 0.
long HandleCount()
{
    struct Entry {
        void* object;
        ULONG_PTR processId;
        ULONG_PTR handle;
        ULONG access;
        USHORT backTrace;
        USHORT type;
        ULONG attributes;
        ULONG reserved;
    };
    struct Table {
        ULONG_PTR count;
        ULONG_PTR reserved;
        Entry entries[1];
    };
    constexpr auto kExtendedHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(64);
    constexpr auto kLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
    std::vector<unsigned char> buffer(1 << 16);
    NTSTATUS status;
    while ((status = NtQuerySystemInformation(kExtendedHandleInformation, buffer.data(), ULONG(buffer.size()),
                                              nullptr)) == kLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        throw std::runtime_error("the system's handle list cannot be read");
    const auto& table = *reinterpret_cast<const Table*>(buffer.data());
    long own = 0;
    for (ULONG_PTR index = 0; index < table.count; ++index)
        own += table.entries[index].processId == GetCurrentProcessId() ? 1 : 0;
    return own;
}

// The windows of every thread of the process, message-only ones included.
long WindowCount()
{
    std::vector<HWND> topLevel;
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&topLevel));
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
         window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr))
        topLevel.push_back(window);
    long count = 0;
    for (const HWND window : topLevel) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != GetCurrentProcessId())
            continue;
        std::vector<HWND> children;
        EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&children));
        count += 1 + static_cast<long>(children.size());
    }
    return count;
}

// Private memory committed in the address space, the pages a leak takes.
long long CommittedPrivateBytes()
{
    long long total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (auto* address = static_cast<unsigned char*>(nullptr); VirtualQuery(address, &region, sizeof region) != 0;
         address = static_cast<unsigned char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += static_cast<long long>(region.RegionSize);
    }
    return total;
}

struct Usage {
    long handles;
    long windows;
    long userObjects;  // 0 under Wine, whose GetGuiResources counts nothing
    long gdiObjects;   // likewise
    long long privateBytes;
};

Usage MeasureUsage()
{
    return {HandleCount(), WindowCount(), long(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)),
            long(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)), CommittedPrivateBytes()};
}

std::ostream& operator<<(std::ostream& out, const Usage& usage)
{
    return out << usage.handles << " handles, " << usage.windows << " windows, " << usage.userObjects << " USER and "
               << usage.gdiObjects << " GDI objects, " << usage.privateBytes << " private bytes";
}

// Dispatches what the thread has queued, without waiting.
void DrainMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Each press leaves a window, a thread timer and a hook, which the release
// removes. Compared after 100 presses, once the system and the runtimes have
// made what they make once (Wine's server hands out some handles lazily, the
// heaps grow by whole segments), and after 1,000. The bounds sit far below
// what one object a press would add over those 900 presses, and above what
// caches that fill once may still add: 20 handles, 10 windows, 10 USER and
// 10 GDI objects, and 4 MiB of private memory, which a leak of 5 kB a press
// would pass.
TEST(LeftoverPresses, AThousandPressesLeaveHandlesWindowsAndMemoryFlat)
{
    leftovers::KeepProcessSettings();
    const OwnWindow own(true);
    const fs::path library = FixturePath("leaves_everything");
    const auto pressOnce = [&library] {
        leftovers::PressedLibrary pressed(library);
        const std::string text = pressed.Call();
        pressed.Release();
        leftovers::TakeNotices();
        DrainMessages();
        return text;
    };
    for (int press = 0; press < 100; ++press)
        ASSERT_EQ(pressOnce(), "Quilmet left a window, a timer and a hook") << "press " << press + 1;
    const Usage warm = MeasureUsage();
    for (int press = 100; press < 1000; ++press)
        ASSERT_EQ(pressOnce(), "Quilmet left a window, a timer and a hook") << "press " << press + 1;
    const Usage after = MeasureUsage();
    std::cout << "after 100 presses: " << warm << "\nafter 1000 presses: " << after << "\n";

    EXPECT_LE(after.handles, warm.handles + 20);
    EXPECT_LE(after.windows, warm.windows + 10);
    EXPECT_LE(after.userObjects, warm.userObjects + 10);
    EXPECT_LE(after.gdiObjects, warm.gdiObjects + 10);
    EXPECT_LE(after.privateBytes, warm.privateBytes + 4 * 1024 * 1024);

    // A timer or hook of the last press left behind would run into the
    // unloaded library here, and a window would be counted.
    leftovers::PressedLibrary last(library);
    const ImageRange image = RangeOf(last.handle());
    ASSERT_EQ(last.Call(), "Quilmet left a window, a timer and a hook");
    const FaultWatch faults(image);
    last.Release();
    EXPECT_EQ(WindowsRunningCodeOf(image), 0);
    EXPECT_EQ(ExerciseLeftovers(own, image), 0);
    EXPECT_EQ(faults.count(), 0);
}

}  // namespace

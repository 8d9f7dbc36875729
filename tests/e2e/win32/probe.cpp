// The end-to-end suite's eyes and hands inside a Wine prefix: a console
// program, run in the same prefix (and under the same server) as the program
// under test, that finds top-level windows by caption, reads their controls,
// types keys and reads the clipboard, answering each command with one line of
// JSON in UTF-8.
//
//   probe COMMAND ARGS...   runs one command and exits (status 0 when it succeeded)
//   probe serve             reads commands from standard input, one per line with
//                           the fields separated by tabs, and answers each one
//
// Every answer is {"ok":true,"result":...} or {"ok":false,"error":"..."}. Every
// command that waits takes a bound in milliseconds and fails when it passes.
// Captions and texts are UTF-8 both ways; argv is read with CommandLineToArgvW,
// so that Chinese captions survive whatever the ANSI code page is. After
// `attach`, windows are looked for in the attached process only, so that tests
// sharing one Wine desktop never see each other's windows.

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Handle.h"

namespace {

using Clock = std::chrono::steady_clock;

// A command that cannot be carried out; its text is the answer's "error".
class ProbeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// A JSON value written out as text, built from the few kinds the answers need.
class Json {
public:
    static Json Null() { return Json("null"); }
    static Json Bool(bool value) { return Json(value ? "true" : "false"); }
    static Json Number(long long value) { return Json(std::to_string(value)); }
    static Json String(const std::string& utf8)
    {
        std::string out = "\"";
        for (const unsigned char c : utf8) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
            }
        }
        return Json(out + "\"");
    }
    static Json String(const std::wstring& text) { return String(Utf8(text)); }
    static Json Array(const std::vector<Json>& items)
    {
        std::string out = "[";
        for (std::size_t i = 0; i < items.size(); ++i)
            out += (i ? "," : "") + items[i].text_;
        return Json(out + "]");
    }
    static Json Object(const std::vector<std::pair<std::string, Json>>& members)
    {
        std::string out = "{";
        for (std::size_t i = 0; i < members.size(); ++i)
            out += (i ? "," : "") + String(members[i].first).text_ + ":" + members[i].second.text_;
        return Json(out + "}");
    }

    const std::string& Text() const { return text_; }

private:
    explicit Json(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

Json Rect(const RECT& rect)
{
    return Json::Array(
        {Json::Number(rect.left), Json::Number(rect.top), Json::Number(rect.right), Json::Number(rect.bottom)});
}

Json Handle(HWND window)
{
    return Json::Number(static_cast<long long>(reinterpret_cast<std::uintptr_t>(window)));
}

// Waits, polling every 20 ms, until `done` returns true; false when the bound
// passed first.
bool WaitFor(int timeoutMs, const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::wstring ClassName(HWND window)
{
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

// The window's text. Controls of another process keep theirs behind
// WM_GETTEXT, which the system carries across; the bound keeps a hung
// program from hanging the probe.
std::wstring WindowText(HWND window)
{
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
        throw ProbeError("the window did not answer WM_GETTEXTLENGTH");
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                               2000, &copied))
        throw ProbeError("the window did not answer WM_GETTEXT");
    text.resize(copied);
    return text;
}

// A top-level window's caption, read without sending it a message, so that a
// busy program's windows can still be found.
std::wstring Caption(HWND window)
{
    wchar_t text[512] = {};
    ::InternalGetWindowText(window, text, 512);
    return text;
}

// The callback of EnumWindows and EnumChildWindows: gathers every window into
// the vector that `data` points to.
BOOL CALLBACK Collect(HWND window, LPARAM data)
{
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    return TRUE;
}

DWORD ProcessOf(HWND window)
{
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    return process;
}

class Probe {
public:
    Json Run(const std::vector<std::wstring>& argv);

private:
    using Args = std::vector<std::wstring>;

    std::vector<HWND> TopLevels() const;
    HWND Find(const std::wstring& caption) const;
    HWND FindOrFail(const std::wstring& caption) const;
    HWND Control(const std::wstring& caption, const std::wstring& id) const;
    Json Describe(HWND window) const;
    Json DescribeChild(HWND child, HWND top) const;

    Json Attach(const Args& args);
    Json Windows(const Args& args);
    Json WaitWindow(const Args& args);
    Json WaitGone(const Args& args);
    Json Children(const Args& args);
    Json Text(const Args& args);
    Json Key(const Args& args);
    Json WindowRect(const Args& args);
    Json WaitFocus(const Args& args);
    Json Clipboard(const Args& args);
    Json Screen(const Args& args);
    Json WaitExit(const Args& args);

    std::optional<DWORD> process_;
    // Held from `attach` on, so that the exit code outlives the process.
    OwnedHandle processHandle_;
};

int Number(const std::wstring& text, const char* what)
{
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used, 0);
        if (used == text.size())
            return value;
    } catch (const std::exception&) {
    }
    throw ProbeError(std::string("not a number for ") + what + ": " + Utf8(text));
}

int Timeout(const std::vector<std::wstring>& args, std::size_t index)
{
    return args.size() > index ? Number(args[index], "the bound in milliseconds") : 5000;
}

void NeedArgs(const std::vector<std::wstring>& args, std::size_t count, const char* usage)
{
    if (args.size() < count)
        throw ProbeError(std::string("usage: ") + usage);
}

std::vector<HWND> Probe::TopLevels() const
{
    std::vector<HWND> all;
    ::EnumWindows(&Collect, reinterpret_cast<LPARAM>(&all));
    std::vector<HWND> found;
    for (HWND window : all) {
        if (::IsWindowVisible(window) && (!process_ || ProcessOf(window) == *process_))
            found.push_back(window);
    }
    return found;
}

HWND Probe::Find(const std::wstring& caption) const
{
    for (HWND window : TopLevels()) {
        if (Caption(window) == caption)
            return window;
    }
    return nullptr;
}

HWND Probe::FindOrFail(const std::wstring& caption) const
{
    if (HWND window = Find(caption))
        return window;
    throw ProbeError("no visible window captioned \"" + Utf8(caption) + "\"");
}

HWND Probe::Control(const std::wstring& caption, const std::wstring& id) const
{
    HWND top = FindOrFail(caption);
    HWND control = ::GetDlgItem(top, Number(id, "the control id"));
    if (control == nullptr)
        throw ProbeError("\"" + Utf8(caption) + "\" has no control with id " + Utf8(id));
    return control;
}

Json Probe::Describe(HWND window) const
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return Json::Object({
        {"hwnd", Handle(window)},
        {"class", Json::String(ClassName(window))},
        {"caption", Json::String(Caption(window))},
        {"rect", Rect(rect)},
        {"owner", Handle(::GetWindow(window, GW_OWNER))},
        {"enabled", Json::Bool(::IsWindowEnabled(window))},
        {"style", Json::Number(static_cast<long long>(::GetWindowLongPtrW(window, GWL_STYLE) & 0xFFFFFFFF))},
    });
}

Json Probe::DescribeChild(HWND child, HWND top) const
{
    RECT rect{};
    ::GetWindowRect(child, &rect);
    RECT client = rect;
    ::MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&client), 2);
    return Json::Object({
        {"class", Json::String(ClassName(child))},
        {"id", Json::Number(::GetDlgCtrlID(child))},
        {"text", Json::String(WindowText(child))},
        {"rect", Rect(rect)},
        {"client_rect", Rect(client)},
        {"style", Json::Number(static_cast<long long>(::GetWindowLongPtrW(child, GWL_STYLE) & 0xFFFFFFFF))},
        {"visible", Json::Bool(::IsWindowVisible(child))},
    });
}

HWND FocusOf(HWND top)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(top, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

// When a process was started, in the system's 100 ns units.
ULONGLONG StartTime(HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return ~0ULL;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// attach EXE-PATH [MS]: waits for a process running that image (compared
// without regard to case) and keeps to its windows from now on. Of several,
// the one started first: the harness starts a watcher of the same image.
Json Probe::Attach(const Args& args)
{
    NeedArgs(args, 1, "attach EXE-PATH [MS]");
    const std::wstring wanted = args[0];
    DWORD found = 0;
    const auto look = [&] {
        DWORD ids[4096];
        DWORD bytes = 0;
        if (!::EnumProcesses(ids, sizeof ids, &bytes))
            return false;
        ULONGLONG earliest = ~0ULL;
        for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
            const OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ids[i]));
            if (!process)
                continue;
            wchar_t path[MAX_PATH * 2] = {};
            DWORD size = MAX_PATH * 2;
            if (::QueryFullProcessImageNameW(process.get(), 0, path, &size) &&
                ::CompareStringOrdinal(path, static_cast<int>(size), wanted.c_str(), static_cast<int>(wanted.size()),
                                       TRUE) == CSTR_EQUAL &&
                StartTime(process.get()) < earliest) {
                earliest = StartTime(process.get());
                found = ids[i];
            }
        }
        return found != 0;
    };
    if (!WaitFor(Timeout(args, 1), look))
        throw ProbeError("no process runs " + Utf8(wanted));
    process_ = found;
    processHandle_.reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, found));
    return Json::Object({{"pid", Json::Number(found)}});
}

// windows: the visible top-level windows.
Json Probe::Windows(const Args&)
{
    std::vector<Json> list;
    for (HWND window : TopLevels())
        list.push_back(Describe(window));
    return Json::Array(list);
}

// wait-window CAPTION [MS]
Json Probe::WaitWindow(const Args& args)
{
    NeedArgs(args, 1, "wait-window CAPTION [MS]");
    HWND window = nullptr;
    if (!WaitFor(Timeout(args, 1), [&] { return (window = Find(args[0])) != nullptr; }))
        throw ProbeError("no window captioned \"" + Utf8(args[0]) + "\" appeared");
    return Describe(window);
}

// wait-gone CAPTION [MS]
Json Probe::WaitGone(const Args& args)
{
    NeedArgs(args, 1, "wait-gone CAPTION [MS]");
    if (!WaitFor(Timeout(args, 1), [&] { return Find(args[0]) == nullptr; }))
        throw ProbeError("the window captioned \"" + Utf8(args[0]) + "\" is still there");
    return Json::Null();
}

// children CAPTION: every descendant window, with its rectangle on the screen
// and in the top-level window's client area.
Json Probe::Children(const Args& args)
{
    NeedArgs(args, 1, "children CAPTION");
    HWND top = FindOrFail(args[0]);
    std::vector<HWND> found;
    ::EnumChildWindows(top, &Collect, reinterpret_cast<LPARAM>(&found));
    std::vector<Json> list;
    for (HWND child : found)
        list.push_back(DescribeChild(child, top));
    return Json::Array(list);
}

// text CAPTION ID
Json Probe::Text(const Args& args)
{
    NeedArgs(args, 2, "text CAPTION ID");
    return Json::String(WindowText(Control(args[0], args[1])));
}

// Key names as xdotool spells them, so that a test speaks one language for
// both ways of typing.
WORD VirtualKey(const std::wstring& name)
{
    static const std::map<std::wstring, WORD> names = {
        {L"tab", VK_TAB},  {L"return", VK_RETURN}, {L"space", VK_SPACE}, {L"escape", VK_ESCAPE},
        {L"alt", VK_MENU}, {L"ctrl", VK_CONTROL},  {L"shift", VK_SHIFT}, {L"f4", VK_F4},
    };
    std::wstring lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return ::towlower(c); });
    if (const auto it = names.find(lower); it != names.end())
        return it->second;
    if (lower.size() == 1 && ((lower[0] >= L'a' && lower[0] <= L'z') || (lower[0] >= L'0' && lower[0] <= L'9')))
        return static_cast<WORD>(::towupper(lower[0]));
    throw ProbeError("unknown key " + Utf8(name));
}

INPUT KeyInput(WORD key, bool up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

// key CAPTION KEY...: brings the window to the foreground and types each key,
// a combination such as alt+F4 pressed as one chord.
Json Probe::Key(const Args& args)
{
    NeedArgs(args, 2, "key CAPTION KEY...");
    HWND window = FindOrFail(args[0]);
    ::SetForegroundWindow(window);
    if (!WaitFor(2000, [&] { return ::GetForegroundWindow() == window; }))
        throw ProbeError("the window did not come to the foreground");
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::vector<WORD> chord;
        std::size_t start = 0;
        for (;;) {
            const std::size_t plus = args[i].find(L'+', start);
            chord.push_back(VirtualKey(args[i].substr(start, plus - start)));
            if (plus == std::wstring::npos)
                break;
            start = plus + 1;
        }
        std::vector<INPUT> inputs;
        for (WORD key : chord)
            inputs.push_back(KeyInput(key, false));
        for (auto it = chord.rbegin(); it != chord.rend(); ++it)
            inputs.push_back(KeyInput(*it, true));
        if (::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size())
            throw ProbeError("SendInput failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(40));  // xdotool's pace between keys
    }
    return Json::Null();
}

// rect CAPTION: the outer rectangle, and the client area's rectangle on the screen.
Json Probe::WindowRect(const Args& args)
{
    NeedArgs(args, 1, "rect CAPTION");
    HWND window = FindOrFail(args[0]);
    RECT outer{};
    ::GetWindowRect(window, &outer);
    RECT client{};
    ::GetClientRect(window, &client);
    ::MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
    return Json::Object({{"window", Rect(outer)}, {"client", Rect(client)}});
}

// wait-focus CAPTION ID [MS]: until the control with that id has the focus.
Json Probe::WaitFocus(const Args& args)
{
    NeedArgs(args, 2, "wait-focus CAPTION ID [MS]");
    const int id = Number(args[1], "the control id");
    HWND focus = nullptr;
    const bool arrived = WaitFor(Timeout(args, 2), [&] {
        HWND top = Find(args[0]);
        focus = top != nullptr ? FocusOf(top) : nullptr;
        return focus != nullptr && ::GetDlgCtrlID(focus) == id;
    });
    if (!arrived)
        throw ProbeError("the focus did not come to control " + std::to_string(id) + "; it is on " +
                         (focus ? Utf8(ClassName(focus)) + " " + std::to_string(::GetDlgCtrlID(focus)) : "nothing"));
    return Json::Null();
}

// clipboard: CF_UNICODETEXT as a string, or null when there is none.
Json Probe::Clipboard(const Args&)
{
    if (!WaitFor(2000, [] { return ::OpenClipboard(nullptr) != FALSE; }))
        throw ProbeError("the clipboard stayed open elsewhere");
    struct Closer {
        ~Closer() { ::CloseClipboard(); }
    } closer;
    HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr)
        return Json::Null();
    const auto* text = static_cast<const wchar_t*>(::GlobalLock(data));
    if (text == nullptr)
        return Json::Null();
    const std::wstring copy(text);
    ::GlobalUnlock(data);
    return Json::String(copy);
}

// screen: the screen's size and the system's DPI.
Json Probe::Screen(const Args&)
{
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return Json::Object({{"width", Json::Number(::GetSystemMetrics(SM_CXSCREEN))},
                         {"height", Json::Number(::GetSystemMetrics(SM_CYSCREEN))},
                         {"dpi", Json::Number(dpi)}});
}

// wait-exit [MS]: the attached process's whole exit code, once it has ended.
Json Probe::WaitExit(const Args& args)
{
    if (!processHandle_)
        throw ProbeError("no process attached");
    const HANDLE process = processHandle_.get();
    if (::WaitForSingleObject(process, static_cast<DWORD>(Timeout(args, 0))) != WAIT_OBJECT_0)
        throw ProbeError("the attached process is still running");
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return Json::Number(code);
}

Json Probe::Run(const std::vector<std::wstring>& argv)
{
    if (argv.empty())
        throw ProbeError("no command");
    using Command = Json (Probe::*)(const Args&);
    static const std::map<std::wstring, Command> commands = {
        {L"attach", &Probe::Attach},
        {L"windows", &Probe::Windows},
        {L"wait-window", &Probe::WaitWindow},
        {L"wait-gone", &Probe::WaitGone},
        {L"children", &Probe::Children},
        {L"text", &Probe::Text},
        {L"key", &Probe::Key},
        {L"rect", &Probe::WindowRect},
        {L"wait-focus", &Probe::WaitFocus},
        {L"clipboard", &Probe::Clipboard},
        {L"screen", &Probe::Screen},
        {L"wait-exit", &Probe::WaitExit},
    };
    const auto it = commands.find(argv[0]);
    if (it == commands.end())
        throw ProbeError("unknown command " + Utf8(argv[0]));
    return (this->*(it->second))(Args(argv.begin() + 1, argv.end()));
}

// One command's answer line, and whether the command succeeded.
struct Answer {
    std::string line;
    bool ok;
};

Answer Respond(Probe& probe, const std::vector<std::wstring>& argv)
{
    try {
        const Json result = probe.Run(argv);
        return {Json::Object({{"ok", Json::Bool(true)}, {"result", result}}).Text(), true};
    } catch (const std::exception& e) {
        return {Json::Object({{"ok", Json::Bool(false)}, {"error", Json::String(std::string(e.what()))}}).Text(),
                false};
    }
}

void WriteLine(const std::string& line)
{
    const std::string out = line + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

std::vector<std::wstring> Fields(const std::string& line)
{
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(Wide(line.substr(start, tab - start)));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// Answers the commands on standard input until it ends.
int Serve()
{
    Probe probe;
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            WriteLine(Respond(probe, Fields(line)).line);
        }
    }
    return 0;
}

}  // namespace

int main()
{
    int count = 0;
    wchar_t** raw = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> argv(raw + 1, raw + count);
    ::LocalFree(raw);
    if (argv.size() == 1 && argv[0] == L"serve")
        return Serve();
    Probe probe;
    const Answer answer = Respond(probe, argv);
    WriteLine(answer.line);
    return answer.ok ? 0 : 1;
}

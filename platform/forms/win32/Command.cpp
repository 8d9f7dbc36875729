#include "Command.h"

#include <utility>

namespace {

// True when the mouse cursor lies over `window`, frame included.
bool CursorOver(HWND window)
{
    POINT cursor{};
    RECT bounds{};
    return GetCursorPos(&cursor) && GetWindowRect(window, &bounds) && PtInRect(&bounds, cursor);
}

// The messages of the keyboard and the mouse, client and non-client area.
constexpr std::pair<UINT, UINT> kInput[] = {
    {WM_KEYFIRST, WM_KEYLAST}, {WM_MOUSEFIRST, WM_MOUSELAST}, {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}};

// True when `message` was made after the tick count `tick`.
bool MadeAfter(const MSG& message, DWORD tick)
{
    return static_cast<LONG>(message.time - tick) > 0;
}

}  // namespace

forms::win32::CommandScope::CommandScope(HWND window) : window_(window)
{
    EnableWindow(window_, FALSE);
    // The window answers WM_SETCURSOR with the wait cursor from now on; the
    // cursor changes at once, not at the next move of the mouse.
    if (CursorOver(window_))
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

forms::win32::CommandScope::~CommandScope()
{
    // Still disabled: a click that the system hands over now is discarded on it.
    DropQueuedInputAndQuit();
    EnableWindow(window_, TRUE);
    if (CursorOver(window_))
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

bool forms::win32::ForegroundIsOursOrNone()
{
    HWND foreground = GetForegroundWindow();
    DWORD process = 0;
    return foreground == nullptr ||
           (GetWindowThreadProcessId(foreground, &process) != 0 && process == GetCurrentProcessId());
}

void forms::win32::TakeBackActivation(HWND owner)
{
    if (owner != nullptr && !IsWindowEnabled(owner) && IsWindowVisible(owner) && GetForegroundWindow() != owner)
        SetForegroundWindow(owner);
}

void forms::win32::DropQueuedInputAndQuit()
{
    // The system hands WM_QUIT out whatever the filter: it goes first, so that
    // it cannot end a pass below early.
    MSG message{};
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    // A PeekMessageW that finds no match in the queue first has the window
    // system hand over the thread's pending input (Wine reads its X events
    // only then), and looks again: so the input made during a call that pumped
    // no messages goes too. MSG.time is when the input was made: the first
    // input made after now ends its pass (and goes with it), so that a stream
    // of it cannot keep the thread here.
    const DWORD now = GetTickCount();
    for (const auto& [first, last] : kInput) {
        while (PeekMessageW(&message, nullptr, first, last, PM_REMOVE) && !MadeAfter(message, now)) {
        }
    }
}

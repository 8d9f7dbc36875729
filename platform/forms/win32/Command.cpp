#include "Command.h"

namespace {

// True when the mouse cursor lies over `window`, frame included.
bool CursorOver(HWND window)
{
    POINT cursor{};
    RECT bounds{};
    return GetCursorPos(&cursor) && GetWindowRect(window, &bounds) && PtInRect(&bounds, cursor);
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

// The start-up benchmark's reference on Windows: a bare Win32 window as the
// harness's main window looks, written straight against the system. An
// overlapping window of outer size 258 by 86, centred on the screen, in the
// button-face colour, captioned "动态连接库测试", with two BUTTON controls
// "调用" and "关闭" at the layout's positions, both in "MS Sans Serif" of
// height -11. Keyboard navigation goes through IsDialogMessageW, as in the
// harness. Closing the window ends the program with status 0.
//
// Built with BASELINE_PLATFORM (baseline_window_win32_platform.exe), it also
// does what the forms layer asks of Windows at start-up besides the window:
// it carries the harness's manifest (common controls 6, DPI awareness) and
// initialises COM for its thread as a single-threaded apartment, so that the
// cost of those shows apart from the harness's own.

#include <windows.h>
#if defined(BASELINE_PLATFORM)
#include <objbase.h>
#endif

namespace {

constexpr wchar_t kClassName[] = L"BaselineWindow";
constexpr int kOuterWidth = 258;
constexpr int kOuterHeight = 86;

struct ButtonPlace {
    int id;
    const wchar_t* caption;
    int left, top, width, height;
};
constexpr ButtonPlace kButtons[] = {
    {100, L"调用", 54, 15, 80, 26},
    {101, L"关闭", 143, 16, 80, 26},
};

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateMainWindow(HINSTANCE instance, HFONT font)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    if (RegisterClassExW(&windowClass) == 0)
        return nullptr;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - kOuterWidth) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - kOuterHeight) / 2;
    HWND window = CreateWindowExW(0, kClassName, L"动态连接库测试", WS_OVERLAPPEDWINDOW, left, top, kOuterWidth,
                                  kOuterHeight, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return nullptr;
    for (const ButtonPlace& place : kButtons) {
        HWND button = CreateWindowExW(0, L"BUTTON", place.caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                      place.left, place.top, place.width, place.height, window,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(place.id)), instance, nullptr);
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    return window;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
#if defined(BASELINE_PLATFORM)
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
#endif
    HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    HWND window = CreateMainWindow(instance, font);
    if (window == nullptr)
        return 1;
    ShowWindow(window, show);
    UpdateWindow(window);
    SetFocus(GetDlgItem(window, kButtons[0].id));
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DeleteObject(font);
#if defined(BASELINE_PLATFORM)
    CoUninitialize();
#endif
    return static_cast<int>(message.wParam);
}

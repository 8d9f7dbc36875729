/*
 * Registers a window class whose procedure is DefWindowProcW and makes one message-only window of
 * it, so the source can post a private message and later pick that message out of the
 * application's loop. The class member is declared before the window, so it is built first and
 * destroyed last. The class is unregistered only when this object registered it.
 */
#include "SignalWindow.h"

#include <system_error>

extern "C" IMAGE_DOS_HEADER __ImageBase;  // this module, as the linker places it

namespace twain_source {

namespace {

constexpr wchar_t kClassName[] = L"QuilmetTestSourceSignal";
// Message numbers from WM_APP upward are set aside for private use, so this one does not clash
// with the system's own messages.
constexpr UINT kReadyMessage = WM_APP + 0x51;

HINSTANCE ThisModule()
{
    // __ImageBase marks the start of this module's image, which is its HINSTANCE, so the class is
    // registered to this module and not to the application that loaded it.
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

[[noreturn]] void ThrowLastError(const char* call)
{
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), call);
}

}  // namespace

SignalWindow::WindowClass::WindowClass() : registered_(false)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = ThisModule();
    windowClass.lpszClassName = kClassName;
    if (RegisterClassExW(&windowClass)) {
        registered_ = true;
        return;
    }
    // A class that an earlier copy of this module left behind serves as well:
    // its window procedure is the system's too.
    if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        ThrowLastError("RegisterClassExW");
}

SignalWindow::WindowClass::~WindowClass()
{
    // A class that was found already present is left registered.
    if (registered_)
        UnregisterClassW(kClassName, ThisModule());
}

// HWND_MESSAGE as the parent makes a message-only window that is never shown, so a zero size and
// no style are enough. The window belongs to the creating thread, and PostReady's message is
// queued there.
SignalWindow::SignalWindow()
    : window_(CreateWindowExW(0, kClassName, L"Quilmet Test Source", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(),
                              nullptr))
{
    if (!window_)
        ThrowLastError("CreateWindowExW");
}

SignalWindow::~SignalWindow()
{
    DestroyWindow(window_);
}

bool SignalWindow::PostReady() const
{
    return PostMessageW(window_, kReadyMessage, 0, 0) != FALSE;
}

bool SignalWindow::IsReadySignal(const MSG& message) const
{
    // Both the window and the number must match, so another window's message with the same number
    // is not taken.
    return message.hwnd == window_ && message.message == kReadyMessage;
}

}  // namespace twain_source

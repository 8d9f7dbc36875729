#pragma once
// How the test source tells the application that a page is ready: a TWAIN
// 1.x source cannot call the application, so it posts a message to a hidden
// window of its own on the thread that enabled it. The message comes back
// through the application's message loop, which hands every message to
// MSG_PROCESSEVENT, where the source recognises it (IsReadySignal) and
// answers MSG_XFERREADY. An application that dispatches the message instead
// never hears of the page.
//
// The window is message-only, so it needs no display, and its class's window
// procedure is the system's DefWindowProcW: nothing of this module runs when
// the window receives a message, even after the module was unloaded with the
// class still registered.

#include <windows.h>

namespace twain_source {

class SignalWindow {
public:
    // Throws std::system_error when the window cannot be made.
    SignalWindow();
    SignalWindow(const SignalWindow&) = delete;
    SignalWindow& operator=(const SignalWindow&) = delete;
    ~SignalWindow();

    // Posts the signal; false when the system refused.
    bool PostReady() const;
    bool IsReadySignal(const MSG& message) const;

private:
    class WindowClass {
    public:
        WindowClass();
        WindowClass(const WindowClass&) = delete;
        WindowClass& operator=(const WindowClass&) = delete;
        ~WindowClass();

    private:
        bool registered_;  // by this object, so this object unregisters it
    };

    WindowClass class_;
    HWND window_;
};

}  // namespace twain_source

// The application object's message loop and boxes over the system's.

#include "Backend.h"
#include "Command.h"
#include "Events.h"
#include "FormWindow.h"
#include "MessageDialog.h"
#include "WideText.h"

namespace {

UINT IconStyle(TMessageBoxIcon icon)
{
    switch (icon) {
    case TMessageBoxIcon::Stop:
        return MB_ICONSTOP;
    case TMessageBoxIcon::Warning:
        return MB_ICONWARNING;
    case TMessageBoxIcon::None:
        break;
    }
    return 0;
}

// A library destroyed the main form's window during a command. The window is
// not built anew, the simpler of the sound choices: its controls went with it,
// and a library that does this would do it again at the next press. The
// program ends instead, once the default exception display has said why in a
// box captioned with the title (RunMainBlock: exit status 1).
class EMainWindowDestroyed : public Exception {
public:
    EMainWindowDestroyed()
        : Exception("A library destroyed the harness's main window during a command. The harness ends now.")
    {}
};

// True when `window` is one of the forms layer's, whose keyboard works as a dialog's.
bool HasDialogKeys(HWND window)
{
    return forms::win32::FormWindow::Of(window) != nullptr ||
           forms::win32::HasWindowClass(window, forms::win32::kMessageDialogClass);
}

}  // namespace

void forms::backend::RunMessageLoop(TForm& mainForm)
{
    const win32::FormWindow& window = win32::WindowOf(mainForm);
    MSG message{};
    while (!window.Destroyed() && GetMessageW(&message, nullptr, 0, 0) > 0)
        win32::DispatchQueued(message);
    // Leaving the main block with the exception ends the program with status 1.
    if (window.Destroyed())
        throw EMainWindowDestroyed();
}

void forms::backend::EndMessageLoop(FormWindowBase* mainWindow)
{
    // A quit request that waits in the queue as a command ends is dropped as a
    // library's (Command.h): during a command the main form's window ends the
    // loop once the command is over.
    if (mainWindow != nullptr && mainWindow->HoldLoopEnd() == Request::Held)
        return;
    PostQuitMessage(0);
}

void forms::backend::ShowMessageBox(const TForm* owner, const AnsiString& text, const AnsiString& caption,
                                    TMessageBoxIcon icon)
{
    HWND ownerWindow = nullptr;
    if (owner != nullptr) {
        const win32::FormWindow& window = win32::WindowOf(*owner);
        ownerWindow = window.Handle();
        window.ModalOpening();
    }
    // The focus goes back where it was once the box is gone, also when the
    // box closed while a command kept the owner disabled.
    HWND focus = GetFocus();
    MessageBoxW(ownerWindow, win32::FromAnsi(text).c_str(), win32::FromAnsi(caption).c_str(), MB_OK | IconStyle(icon));
    win32::TakeBackActivation(ownerWindow);
    if (focus != nullptr && IsWindow(focus) && GetActiveWindow() == GetAncestor(focus, GA_ROOT))
        SetFocus(focus);
}

void forms::win32::DispatchQueued(MSG& message)
{
    HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root != nullptr && HasDialogKeys(root) && IsDialogMessageW(root, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

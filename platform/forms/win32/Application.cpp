#include "Command.h"
#include "Dispatch.h"
#include "Events.h"
#include "Executable.h"
#include "FormWindow.h"
#include "LayoutReader.h"
#include "MessageDialog.h"
#include "Title.h"
#include "Units.h"
#include "WideText.h"
#include "forms/Forms.h"

// The one application object of the program, as the program's own code expects
// it; set while forms::PlatformUnits exists. The layer's top alone reads it:
// what lies below gets the application, its main form, title and font passed.
TApplication* Application = nullptr;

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
    {
    }
};

// True when `window` is one of the forms layer's, whose keyboard works as a dialog's.
bool HasDialogKeys(HWND window)
{
    return forms::win32::FormWindow::Of(window) != nullptr ||
           forms::win32::HasWindowClass(window, forms::win32::kMessageDialogClass);
}

}  // namespace

TApplication::TApplication() : title_(forms::TitleFromFileName(forms::ExecutablePath())) {}

TApplication::~TApplication() = default;

void TApplication::Initialize()
{
    forms::win32::EnterUiApartment();
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form, const forms::TPublished& published)
{
    forms::ReadLayout(*form, published, forms::FindLinkedLayout(published.className));
    if (mainForm_ == nullptr) {
        mainForm_ = form.get();
        forms::win32::WindowOf(*form).EndLoopOnClose([this] { Terminate(); });
    }
    forms_.push_back(std::move(form));
}

void TApplication::Run()
{
    if (mainForm_ == nullptr)
        return;
    forms::win32::FormWindow& window = forms::win32::WindowOf(*mainForm_);
    window.ShowPlaced();
    MSG message{};
    while (!window.Destroyed() && GetMessageW(&message, nullptr, 0, 0) > 0)
        forms::win32::DispatchQueued(message);
    // Leaving the main block with the exception ends the program with status 1.
    if (window.Destroyed())
        throw EMainWindowDestroyed();
}

void TApplication::Terminate()
{
    // A quit request that waits in the queue as a command ends is dropped as a
    // library's (Command.h): during a command the main form's window posts
    // this one once the command is over.
    if (mainForm_ != nullptr && forms::win32::WindowOf(*mainForm_).EndLoopAfterCommand())
        return;
    PostQuitMessage(0);
}

int TApplication::MessageBox(const AnsiString& text, const AnsiString& caption, TMessageBoxIcon icon)
{
    HWND owner = nullptr;
    if (mainForm_ != nullptr) {
        const forms::win32::FormWindow& window = forms::win32::WindowOf(*mainForm_);
        owner = window.Handle();
        window.ModalOpening();
    }
    // The focus goes back where it was once the box is gone, also when the
    // box closed while a command kept the owner disabled.
    HWND focus = GetFocus();
    MessageBoxW(owner, forms::win32::FromAnsi(text).c_str(), forms::win32::FromAnsi(caption).c_str(),
                MB_OK | IconStyle(icon));
    forms::win32::TakeBackActivation(owner);
    if (focus != nullptr && IsWindow(focus) && GetActiveWindow() == GetAncestor(focus, GA_ROOT))
        SetFocus(focus);
    return IDOK;
}

void forms::win32::DispatchQueued(MSG& message)
{
    HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root != nullptr && HasDialogKeys(root) && IsDialogMessageW(root, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

// Every control's event comes through here, so that the layer's top alone asks
// the application object which form is the main one.
void forms::win32::RunControlEvent(HWND window, const std::function<void()>& handler)
{
    TApplication* application = Application;
    const auto dispatch = [&] { Dispatch(handler, application); };
    const TForm* mainForm = application != nullptr ? application->MainForm() : nullptr;
    if (window != nullptr && mainForm != nullptr && WindowOf(*mainForm).Handle() == window)
        WindowOf(*mainForm).RunCommand(dispatch);
    else
        dispatch();
}

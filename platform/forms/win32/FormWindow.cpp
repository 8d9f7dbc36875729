/*
 * Keeps the Win32 windows of forms and buttons in step with the core's objects. A form window
 * stores its FormWindow in the window's user data on WM_NCCREATE, and Procedure routes its
 * messages to Answer through that link. Join creates the button controls inside the form; a
 * BN_CLICKED that reaches the form calls the matching ButtonWindow, which runs OnClick through
 * RunControlEvent. A command runs under CommandScope, and DoAfterCommand then shows, activates and
 * refocuses the window. focus_ records the last focused control (on deactivation and before a
 * command) and is restored on activation.
 */
#include "FormWindow.h"

#include <algorithm>

#include "Command.h"
#include "ControlEvents.h"
#include "WideText.h"

namespace {

constexpr wchar_t kFormClass[] = L"HarnessForm";
// Buttons get IDs in Join order: three buttons and then two more get 100 to 102 and then 103 and
// 104.
constexpr int kFirstButtonId = 100;

// Loads the MAINICON resource at the size that the metric gives: the large icon for SM_CXICON, the
// small one for SM_CXSMICON.
HICON MainIcon(int sizeMetric)
{
    const int size = GetSystemMetrics(sizeMetric);
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size, size, 0));
}

// The window class of every form, registered once per process, as window
// classes are.
const wchar_t* FormClass(WNDPROC procedure)
{
    // The static local registers the class on the first call only, so a procedure passed later is
    // ignored; a failed registration gives a null class name.
    static const ATOM atom =
        forms::win32::RegisterWindowClass(kFormClass, procedure, nullptr, MainIcon(SM_CXICON), MainIcon(SM_CXSMICON));
    return atom != 0 ? kFormClass : nullptr;
}

int SystemColourIndex(forms::SystemColour colour)
{
    // WindowText, and any value not listed, maps to COLOR_WINDOWTEXT.
    switch (colour) {
    case forms::SystemColour::ButtonFace:
        return COLOR_BTNFACE;
    case forms::SystemColour::ButtonText:
        return COLOR_BTNTEXT;
    case forms::SystemColour::Window:
        return COLOR_WINDOW;
    case forms::SystemColour::WindowText:
        break;
    }
    return COLOR_WINDOWTEXT;
}

RECT Scaled(const forms::Bounds& b)
{
    using forms::win32::Scaled;
    // The RECT holds edges, not sizes: left 10 and width 100 at scale 1 give left 10 and right
    // 110.
    return {Scaled(b.left), Scaled(b.top), Scaled(b.left) + Scaled(b.width), Scaled(b.top) + Scaled(b.height)};
}

// True when `control` is `window` or lies inside it.
bool IsWithin(HWND control, HWND window)
{
    return control != nullptr && (control == window || IsChild(window, control));
}

}  // namespace

forms::win32::FormWindow::FormWindow() : background_(GetSysColorBrush(COLOR_BTNFACE))
{
    // Passing this as the creation parameter is what lets Procedure link the object on
    // WM_NCCREATE; WS_CLIPCHILDREN keeps the background fill off the buttons.
    window_.reset(CreateWindowExW(0, FormClass(&Procedure), L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), this));
    font_ = MakeDefaultFont();
}

forms::win32::FormWindow::~FormWindow()
{
    // What the window is told while it goes no longer reaches this object.
    SetWindowLongPtrW(Handle(), GWLP_USERDATA, 0);
    window_.reset();
}

forms::win32::FormWindow* forms::win32::FormWindow::Of(HWND window)
{
    // The class check comes first, so that the user data of some other window is never read as a
    // FormWindow.
    if (!HasWindowClass(window, kFormClass))
        return nullptr;
    return reinterpret_cast<FormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void forms::win32::FormWindow::SetDesign(const FormDesign& design)
{
    SetWindowTextW(Handle(), FromUtf8(design.caption).c_str());
    designed_ = ::Scaled(design.bounds);
    placement_ = design.placement;
    if (const auto* rgb = std::get_if<Rgb>(&design.colour)) {
        // An RGB colour gets a brush owned by the form; a system colour releases any owned brush
        // and uses the shared system brush.
        ownBackground_.reset(CreateSolidBrush(RGB(rgb->red, rgb->green, rgb->blue)));
        background_ = ownBackground_.get();
    } else {
        ownBackground_.reset();
        background_ = GetSysColorBrush(SystemColourIndex(std::get<SystemColour>(design.colour)));
    }
    font_ = MakeFont(design.font);
    // Buttons that already exist take the new font and redraw; buttons joined later are created
    // with Font().
    for (ButtonWindow* button : buttons_)
        SendMessageW(button->Handle(), WM_SETFONT, WPARAM(Font()), TRUE);
}

void forms::win32::FormWindow::Join(const std::vector<TButton*>& buttons)
{
    // The dialog keyboard handling moves the focus in the order in which the
    // controls were made.
    for (TButton* button : buttons) {
        ButtonWindow& shown = WindowOf(*button);
        // The ID counts on from the buttons joined so far, so a second Join continues the
        // numbering.
        shown.Create(Handle(), kFirstButtonId + int(buttons_.size()), Font());
        buttons_.push_back(&shown);
    }
    // Each Join points focus_ at the first button of all those joined.
    if (!buttons_.empty())
        focus_ = buttons_.front()->Handle();
}

void forms::win32::FormWindow::ShowPlaced()
{
    const int width = designed_.right - designed_.left;
    const int height = designed_.bottom - designed_.top;
    POINT topLeft{designed_.left, designed_.top};
    if (placement_ == Placement::ScreenCenter)
        topLeft = {(GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2};
    SetWindowPos(Handle(), nullptr, topLeft.x, topLeft.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(Handle(), SW_SHOW);
    UpdateWindow(Handle());
    SetForegroundWindow(Handle());
    if (focus_ != nullptr)
        SetFocus(focus_);
}

void forms::win32::FormWindow::DoRunCommand(const std::function<void()>& command)
{
    // The focused control is recorded before the window is disabled, so that it is the one
    // refocused afterwards.
    FocusKept();
    // The scope ends when the command returns or throws, which re-enables the window and drops
    // queued input.
    const CommandScope scope(Handle());
    command();
}

forms::AfterCommand forms::win32::FormWindow::DoAfterCommand()
{
    if (destroyed_)
        return AfterCommand::WindowGone;  // the application ends (Application.cpp)
    // A library may hide the window it was called from; the window is the
    // program's, and stays in view.
    if (!IsWindowVisible(Handle()))
        ShowWindow(Handle(), SW_SHOW);
    // The window is active again, with the focus where it was, unless the
    // user has gone on to another program's window meanwhile.
    if (IsWindowVisible(Handle()) && ForegroundIsOursOrNone())
        SetForegroundWindow(Handle());
    // The focus is restored only when this window is active, so it is never pulled from another
    // program's window.
    if (GetActiveWindow() == Handle() && focus_ != nullptr && IsWindow(focus_))
        SetFocus(focus_);
    return AfterCommand::WindowKept;
}

void forms::win32::FormWindow::ModalOpening() const
{
    // Outside a command the queue is left as it is.
    if (CommandRunning())
        DropQueuedInputAndQuit();
}

void forms::win32::FormWindow::FocusKept()
{
    // Only a child control is kept; the form window itself never becomes focus_.
    if (HWND focus = GetFocus(); IsWithin(focus, Handle()) && focus != Handle())
        focus_ = focus;
}

void forms::win32::FormWindow::Closing()
{
    // A held request is carried out later, through AskToClose's handling; otherwise the window
    // hides rather than being destroyed.
    if (AskToClose() == Request::Held)
        return;
    ShowWindow(Handle(), SW_HIDE);
    Closed();
}

forms::win32::ButtonWindow* forms::win32::FormWindow::ButtonOf(HWND control) const
{
    const auto found = std::find_if(buttons_.begin(), buttons_.end(),
                                    [control](const ButtonWindow* b) { return b->Handle() == control; });
    return found != buttons_.end() ? *found : nullptr;
}

LRESULT CALLBACK forms::win32::FormWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // window_ is still null while CreateWindowExW runs, so the messages of creation, WM_NCCREATE
    // included, get the default handling, as do messages after the handle is released.
    if (self == nullptr || self->window_.get() != window)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->Answer(message, wParam, lParam);
}

LRESULT forms::win32::FormWindow::Answer(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // IDOK (Enter with no focused button) and IDCANCEL (Esc) do nothing.
        if (HIWORD(wParam) == BN_CLICKED)
            if (ButtonWindow* button = ButtonOf(reinterpret_cast<HWND>(lParam)))
                button->Clicked();
        return 0;
    // IsDialogMessageW asks for the default ID; the focused button's ID makes Enter press it, and
    // 0 means there is no default.
    case DM_GETDEFID:
        // Enter presses the focused button, as Space does.
        if (const ButtonWindow* button = ButtonOf(GetFocus()))
            return MAKELRESULT(GetDlgCtrlID(button->Handle()), DC_HASDEFID);
        return 0;
    // Losing activation records the focus, and regaining it puts the focus back.
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE)
            FocusKept();
        else if (focus_ != nullptr && IsWindow(focus_))
            SetFocus(focus_);
        return 0;
    case WM_SETCURSOR:
        // During a command, every cursor request gets the wait cursor; otherwise the default
        // handling applies.
        if (CommandRunning()) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_ERASEBKGND: {
        // The whole client area is painted with the form's brush; returning TRUE reports the
        // background as erased.
        RECT client{};
        GetClientRect(Handle(), &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, background_);
        return TRUE;
    }
    case WM_CTLCOLORBTN:
        return reinterpret_cast<LRESULT>(background_);
    // The close box goes through Closing, so that a close during a command is held rather than
    // destroying the window by default.
    case WM_CLOSE:
        Closing();
        return 0;
    case WM_NCDESTROY:
        // Only others' code gets here, a library's: the destructor cuts the
        // window off from this object first. The handle is let go, so that the
        // destructor cannot destroy a window that gets it later.
        destroyed_ = true;
        return DefWindowProcW(window_.release(), message, wParam, lParam);
    default:
        break;
    }
    return DefWindowProcW(Handle(), message, wParam, lParam);
}

void forms::win32::ButtonWindow::SetDesign(const ButtonDesign& design)
{
    design_ = design;
    // The design is stored before the control exists, and Create builds the control from it.
    if (Handle() == nullptr)
        return;
    const RECT r = ::Scaled(design.bounds);
    SetWindowPos(Handle(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowTextW(Handle(), FromUtf8(design.caption).c_str());
}

void forms::win32::ButtonWindow::Create(HWND form, int id, HFONT font)
{
    // WS_TABSTOP lets Tab reach the button under the dialog keyboard handling.
    window_.reset(CreateChild(form, L"BUTTON", FromUtf8(design_.caption).c_str(), WS_TABSTOP | BS_PUSHBUTTON, id,
                              ::Scaled(design_.bounds)));
    SendMessageW(Handle(), WM_SETFONT, WPARAM(font), FALSE);
}

void forms::win32::ButtonWindow::Press()
{
    // BM_CLICK makes the control report BN_CLICKED to the form, which calls Clicked, the same path
    // that a real press takes.
    if (Handle() != nullptr)
        SendMessageW(Handle(), BM_CLICK, 0, 0);
    else
        Clicked();  // on no form yet: a plain event
}

void forms::win32::ButtonWindow::Clicked()
{
    // The form is looked up from the button's parent window for each click.
    RunControlEvent(FormWindow::Of(GetParent(Handle())), [this] {
        if (button_.OnClick)
            button_.OnClick(&button_);
    });
}

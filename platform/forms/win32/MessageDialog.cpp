#include "MessageDialog.h"

#include <algorithm>
#include <cstring>

#include "Command.h"
#include "DialogLayout.h"
#include "Events.h"
#include "Handles.h"
#include "Messages.h"
#include "TextView.h"
#include "WideText.h"

namespace {

using forms::win32::MakeTextView;
using forms::win32::Scaled;
using forms::win32::ScreenFont;

// The system message box's control id of its text.
constexpr int kTextId = 65535;

constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

// DrawTextW as a static control with SS_LEFT | SS_EDITCONTROL | SS_NOPREFIX
// draws its text: wrapped at word boundaries, inside a word that is wider than
// the line, tabs expanded, '&' shown as it is.
constexpr UINT kTextFormat = DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX;

struct DialogState {
    std::wstring caption;
    std::wstring message;
    HWND view = nullptr;  // the scrolling view of a message too tall for the screen
    bool done = false;
};

LRESULT CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_COMMAND:
        // OK, Enter (IDOK) and Esc (IDCANCEL) all answer OK, the only answer there is.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            if (state != nullptr)
                state->done = true;
            return 0;
        }
        break;
    case WM_CLOSE:
        if (state != nullptr)
            state->done = true;
        return 0;
    case DM_GETDEFID:
        return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_MOUSEWHEEL:
        // The wheel turns at the focused button and comes here: it scrolls the text.
        if (state != nullptr && state->view != nullptr)
            return SendMessageW(state->view, message, wParam, lParam);
        break;
    case WM_CTLCOLORSTATIC:
        // The text lies on the dialog's own colour.
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The dialog's window class, registered once per process, as window classes are.
bool RegisterDialogClass()
{
    static const ATOM atom = forms::win32::RegisterWindowClass(forms::win32::kMessageDialogClass, DialogProcedure,
                                                               reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    return atom != 0;
}

// The size of `text` drawn in `format`, wrapped at `width`.
SIZE Measure(const ScreenFont& screen, const std::wstring& text, int width, UINT format)
{
    RECT area{0, 0, width, 0};
    DrawTextW(screen.Dc(), text.c_str(), int(text.size()), &area, format | DT_CALCRECT);
    return {area.right, std::max<LONG>(area.bottom, screen.LineHeight())};
}

// At least the height of `text` wrapped at `width`: every paragraph takes as
// many lines as its width on one line needs, or more where the words leave
// gaps. It costs time in proportion to the text's length; wrapping a megabyte
// to measure it takes the system tens of seconds under Wine.
long long HeightAtLeast(const ScreenFont& screen, const std::wstring& text, int width)
{
    long long lines = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find(L'\n', start), text.size());
        const std::size_t next = end + 1;
        if (end > start && text[end - 1] == L'\r')
            --end;
        SIZE extent{};
        GetTextExtentPoint32W(screen.Dc(), text.c_str() + start, int(end - start), &extent);
        lines += std::max<long long>(1, (extent.cx + width - 1) / width);
        start = next;
    }
    return std::max<long long>(lines, 1) * screen.LineHeight();
}

// The client width that shows the whole caption in the title bar, in the
// caption font that the system reports.
int CaptionWidth(const std::wstring& caption, int frameWidth)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return 0;
    const forms::win32::FontHandle font(CreateFontIndirectW(&metrics.lfCaptionFont));
    const int width = Measure(ScreenFont(font.get()), caption, 0, DT_SINGLELINE | DT_NOPREFIX).cx;
    return forms::dialog::CaptionClientWidth(width, GetSystemMetrics(SM_CYCAPTION), frameWidth);
}

void CopyToClipboard(HWND owner, const std::wstring& text)
{
    if (!OpenClipboard(owner))
        return;
    EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr)
            GlobalFree(memory);  // the clipboard owns it only once it is set
    }
    CloseClipboard();
}

bool IsCopyKey(const MSG& message, HWND dialog)
{
    return message.message == WM_KEYDOWN && message.wParam == 'C' && GetKeyState(VK_CONTROL) < 0 &&
           GetKeyState(VK_MENU) >= 0 && (message.hwnd == dialog || IsChild(dialog, message.hwnd));
}

RECT RectOf(const forms::dialog::Rect& r)
{
    return {r.left, r.top, r.left + r.width, r.top + r.height};
}

struct Layout {
    SIZE client;
    RECT text;
    RECT ok;
    bool scrolls;
};

Layout Arrange(const DialogState& state, HFONT font)
{
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    const int frameWidth = frame.right - frame.left;
    const int frameHeight = frame.bottom - frame.top;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);

    forms::dialog::Metrics metrics;
    metrics.margin = Scaled(metrics.margin);
    metrics.gap = Scaled(metrics.gap);
    metrics.buttonWidth = Scaled(metrics.buttonWidth);
    metrics.buttonHeight = Scaled(metrics.buttonHeight);
    const int wrapWidth = GetSystemMetrics(SM_CXSCREEN) / 2;
    // The text scrolls when the dialog would otherwise be taller than the work area.
    const int room = forms::dialog::TextRoom(metrics, work.bottom - work.top, frameHeight);

    const ScreenFont screen(font);
    // A text that surely needs more room than there is is not wrapped to measure it.
    const bool surelyScrolls = HeightAtLeast(screen, state.message, wrapWidth) > room;
    SIZE text = surelyScrolls ? SIZE{} : Measure(screen, state.message, wrapWidth, kTextFormat);
    const bool scrolls = surelyScrolls || text.cy > room;
    if (scrolls)
        text = {wrapWidth + GetSystemMetrics(SM_CXVSCROLL), room};

    const forms::dialog::Arrangement placed =
        forms::dialog::Arrange(metrics, text.cx, text.cy, CaptionWidth(state.caption, frameWidth));
    return {{placed.width, placed.height}, RectOf(placed.text), RectOf(placed.ok), scrolls};
}

void MakeChild(HWND dialog, const wchar_t* windowClass, const std::wstring& text, DWORD style, int id, const RECT& area,
               HFONT font)
{
    HWND child = forms::win32::CreateChild(dialog, windowClass, text.c_str(), style, id, area);
    SendMessageW(child, WM_SETFONT, WPARAM(font), FALSE);
}

// The dialog's window with its controls, centred on the screen, not shown yet.
forms::win32::WindowHandle MakeDialog(HWND owner, DialogState& state, HFONT font)
{
    const Layout layout = Arrange(state, font);
    RECT outer{0, 0, layout.client.cx, layout.client.cy};
    AdjustWindowRectEx(&outer, kStyle, FALSE, kExStyle);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    forms::win32::WindowHandle dialog(
        CreateWindowExW(kExStyle, forms::win32::kMessageDialogClass, state.caption.c_str(), kStyle,
                        (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
                        width, height, owner, nullptr, GetModuleHandleW(nullptr), &state));
    if (!dialog)
        return dialog;
    if (layout.scrolls) {
        state.view = MakeTextView(dialog.get(), kTextId, layout.text, state.message, font);
    } else {
        MakeChild(dialog.get(), L"STATIC", state.message, SS_LEFT | SS_EDITCONTROL | SS_NOPREFIX, kTextId, layout.text,
                  font);
    }
    MakeChild(dialog.get(), L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, layout.ok, font);
    return dialog;
}

// Runs the dialog's own message loop until it is dismissed. A quit request
// that arrives meanwhile ends the loop and is posted again for the loop below.
void RunModal(HWND dialog, DialogState& state)
{
    MSG message{};
    while (!state.done) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(int(message.wParam));
            return;
        }
        if (got < 0)
            return;
        if (IsCopyKey(message, dialog)) {
            const std::string copied = forms::DialogCopyText(forms::win32::ToUtf8(state.caption),
                                                             forms::win32::ToUtf8(state.message), "OK", "\r\n");
            CopyToClipboard(dialog, forms::win32::FromUtf8(copied));
            continue;
        }
        forms::win32::DispatchQueued(message);
    }
}

}  // namespace

void forms::win32::RunMessageDialog(HWND owner, const std::wstring& caption, const std::wstring& message, HFONT font)
{
    FontHandle ownFont;
    if (font == nullptr) {
        ownFont = MakeDefaultFont();
        font = ownFont.get();
    }
    if (!RegisterDialogClass())
        return;
    DialogState state{caption, message};
    const WindowHandle dialog = MakeDialog(owner, state, font);
    if (!dialog)
        return;

    // Modal: the owner takes no input until the dialog is dismissed. It is
    // enabled again before the dialog goes, so that the system activates it
    // rather than another program's window; an owner that was disabled
    // already (by a running command) stays so.
    const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled)
        EnableWindow(owner, FALSE);
    ShowWindow(dialog.get(), SW_SHOW);
    SetForegroundWindow(dialog.get());
    SetFocus(GetDlgItem(dialog.get(), IDOK));
    RunModal(dialog.get(), state);
    if (ownerWasEnabled)
        EnableWindow(owner, TRUE);
    // Hidden first, so that the system hands the activation on now.
    ShowWindow(dialog.get(), SW_HIDE);
    TakeBackActivation(owner);
}

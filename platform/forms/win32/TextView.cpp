#include "TextView.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <memory>
#include <utility>
#include <vector>

#include "Handles.h"

namespace {

// One wrapped line: where it starts in the text, and how many characters it shows.
struct Line {
    std::size_t start;
    std::size_t length;
};

struct ViewState {
    ViewState(std::wstring shown, HFONT shownIn) : text(std::move(shown)), font(shownIn) {}

    std::wstring text;
    HFONT font;
    std::vector<Line> lines;
    int lineHeight = 1;
    int top = 0;  // the text's pixel row at the top of the view
};

bool IsLowSurrogate(wchar_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Where the line that starts at `start`, and may run to `end`, ends when
// `fit` of its characters fit: after the last space that fits, else after the
// characters that fit, at least one whole character.
std::size_t LineEnd(const std::wstring& text, std::size_t start, std::size_t end, std::size_t fit)
{
    if (start + fit >= end)
        return end;
    for (std::size_t at = start + fit; at > start; --at)
        if (text[at] == L' ')
            return at;
    std::size_t cut = start + std::max<std::size_t>(fit, 1);
    if (cut < end && IsLowSurrogate(text[cut]) && cut - 1 > start)
        --cut;  // a surrogate pair stays whole
    return cut;
}

// Wraps `text` at `width` pixels in the font selected into `dc`. Each
// measurement looks at no more characters than a line can hold, counting every
// character at least a pixel wide, so that wrapping costs time in proportion to
// the text's length.
std::vector<Line> Wrap(HDC dc, const std::wstring& text, int width)
{
    std::vector<Line> lines;
    width = std::max(width, 1);
    for (std::size_t paragraph = 0; paragraph <= text.size();) {
        std::size_t end = std::min(text.find(L'\n', paragraph), text.size());
        const std::size_t next = end + 1;
        if (end > paragraph && text[end - 1] == L'\r')
            --end;
        std::size_t start = paragraph;
        do {
            const std::size_t window = std::min(end - start, std::size_t(width) + 1);
            INT fit = 0;
            SIZE extent{};
            GetTextExtentExPointW(dc, text.c_str() + start, int(window), width, &fit, nullptr, &extent);
            const std::size_t lineEnd = LineEnd(text, start, end, std::size_t(fit));
            lines.push_back({start, lineEnd - start});
            start = lineEnd;
            while (start < end && text[start] == L' ')
                ++start;  // the spaces at a break show at neither line
        } while (start < end);
        paragraph = next;
    }
    return lines;
}

int ClientHeight(HWND view)
{
    RECT client{};
    GetClientRect(view, &client);
    return client.bottom - client.top;
}

int TextHeight(const ViewState& state)
{
    return int(std::min<std::size_t>(state.lines.size() * std::size_t(state.lineHeight), INT_MAX));
}

void UpdateScrollBar(HWND view, const ViewState& state)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMax = std::max(TextHeight(state) - 1, 0);
    info.nPage = UINT(ClientHeight(view));
    info.nPos = state.top;
    SetScrollInfo(view, SB_VERT, &info, TRUE);
}

void ScrollTo(HWND view, ViewState& state, int top)
{
    top = std::clamp(top, 0, std::max(TextHeight(state) - ClientHeight(view), 0));
    if (top == state.top)
        return;
    ScrollWindowEx(view, 0, state.top - top, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE | SW_ERASE);
    state.top = top;
    UpdateScrollBar(view, state);
}

void OnScrollBar(HWND view, ViewState& state, int request)
{
    const int page = std::max(ClientHeight(view) - state.lineHeight, state.lineHeight);
    switch (request) {
    case SB_LINEUP:
        ScrollTo(view, state, state.top - state.lineHeight);
        break;
    case SB_LINEDOWN:
        ScrollTo(view, state, state.top + state.lineHeight);
        break;
    case SB_PAGEUP:
        ScrollTo(view, state, state.top - page);
        break;
    case SB_PAGEDOWN:
        ScrollTo(view, state, state.top + page);
        break;
    case SB_TOP:
        ScrollTo(view, state, 0);
        break;
    case SB_BOTTOM:
        ScrollTo(view, state, INT_MAX);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
        // The 32-bit position: the message's own carries 16 bits only.
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_TRACKPOS;
        GetScrollInfo(view, SB_VERT, &info);
        ScrollTo(view, state, info.nTrackPos);
        break;
    }
    default:
        break;
    }
}

bool OnKey(HWND view, WPARAM key)
{
    switch (key) {
    case VK_UP:
        SendMessageW(view, WM_VSCROLL, SB_LINEUP, 0);
        return true;
    case VK_DOWN:
        SendMessageW(view, WM_VSCROLL, SB_LINEDOWN, 0);
        return true;
    case VK_PRIOR:
        SendMessageW(view, WM_VSCROLL, SB_PAGEUP, 0);
        return true;
    case VK_NEXT:
        SendMessageW(view, WM_VSCROLL, SB_PAGEDOWN, 0);
        return true;
    case VK_HOME:
        SendMessageW(view, WM_VSCROLL, SB_TOP, 0);
        return true;
    case VK_END:
        SendMessageW(view, WM_VSCROLL, SB_BOTTOM, 0);
        return true;
    default:
        return false;
    }
}

void Paint(HWND view, const ViewState& state)
{
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(view, &paint);
    const HGDIOBJ before = SelectObject(dc, state.font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    const int first = (state.top + paint.rcPaint.top) / state.lineHeight;
    for (std::size_t at = std::size_t(std::max(first, 0)); at < state.lines.size(); ++at) {
        const int y = int(at) * state.lineHeight - state.top;
        if (y >= paint.rcPaint.bottom)
            break;
        const Line& line = state.lines[at];
        TextOutW(dc, 0, y, state.text.c_str() + line.start, int(line.length));
    }
    SelectObject(dc, before);
    EndPaint(view, &paint);
}

// WM_GETTEXT: as much of the text as the buffer holds, zero-terminated.
LRESULT CopyText(const ViewState& state, WPARAM capacity, LPARAM buffer)
{
    if (capacity == 0 || buffer == 0)
        return 0;
    const std::size_t count = std::min<std::size_t>(state.text.size(), capacity - 1);
    auto* target = reinterpret_cast<wchar_t*>(buffer);
    std::wmemcpy(target, state.text.c_str(), count);
    target[count] = L'\0';
    return LRESULT(count);
}

LRESULT CALLBACK ViewProcedure(HWND view, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* state = reinterpret_cast<ViewState*>(GetWindowLongPtrW(view, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE: {
        // The window owns its state from now on, and frees it as it goes.
        auto* owner =
            static_cast<std::unique_ptr<ViewState>*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner->release()));
        break;
    }
    case WM_NCDESTROY:
        delete state;
        SetWindowLongPtrW(view, GWLP_USERDATA, 0);
        break;
    case WM_GETTEXTLENGTH:
        return state != nullptr ? LRESULT(state->text.size()) : 0;
    case WM_GETTEXT:
        return state != nullptr ? CopyText(*state, wParam, lParam) : 0;
    case WM_SETTEXT:
        return FALSE;  // read-only
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
        SetFocus(view);
        return 0;
    case WM_KEYDOWN:
        if (OnKey(view, wParam))
            return 0;
        break;
    case WM_MOUSEWHEEL:
        if (state != nullptr)
            ScrollTo(view, *state, state->top - GET_WHEEL_DELTA_WPARAM(wParam) * 3 * state->lineHeight / WHEEL_DELTA);
        return 0;
    case WM_VSCROLL:
        if (state != nullptr)
            OnScrollBar(view, *state, LOWORD(wParam));
        return 0;
    case WM_PAINT:
        if (state != nullptr) {
            Paint(view, *state);
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(view, message, wParam, lParam);
}

bool RegisterViewClass()
{
    static const ATOM atom = forms::win32::RegisterWindowClass(forms::win32::kTextViewClass, ViewProcedure,
                                                               reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    return atom != 0;
}

// The font's line height, and the text wrapped at `width` in it.
void Lay(ViewState& state, int width)
{
    const forms::win32::ScreenFont screen(state.font);
    state.lineHeight = screen.LineHeight();
    state.lines = Wrap(screen.Dc(), state.text, width);
}

}  // namespace

HWND forms::win32::MakeTextView(HWND parent, int id, const RECT& area, const std::wstring& text, HFONT font)
{
    if (!RegisterViewClass())
        return nullptr;
    auto owned = std::make_unique<ViewState>(text, font);
    ViewState& state = *owned;
    HWND view = CreateChild(parent, kTextViewClass, L"", WS_VSCROLL, id, area, &owned);
    if (view == nullptr)
        return nullptr;
    RECT client{};
    GetClientRect(view, &client);
    Lay(state, client.right - client.left);
    UpdateScrollBar(view, state);
    return view;
}

/*
 * Wraps the system calls this backend uses for scaling, fonts, window classes and child windows.
 * SystemDpi reads the screen's vertical resolution, and Scaled turns lengths given at 96 per inch
 * into system pixels with it. MakeFont builds fonts at that scale, and ScreenFont selects a font
 * into the screen's context for measuring, then restores the old font when it goes.
 */
#include "Handles.h"

#include "WideText.h"

#include <algorithm>
#include <string>

int forms::win32::SystemDpi()
{
    HDC screen = GetDC(nullptr);
    // Without a screen context, or with a reading of zero or less, the result is 96, at which
    // Scaled leaves lengths as they are.
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

int forms::win32::Scaled(int length)
{
    // MulDiv rounds to the nearest pixel: 11 at 144 per inch gives 16.5, which becomes 17. Each
    // call asks the screen again through SystemDpi.
    return MulDiv(length, SystemDpi(), 96);
}

forms::win32::FontHandle forms::win32::MakeFont(const FontDesign& design)
{
    // A negative height asks for the character height, as the layout gives it.
    return FontHandle(
        CreateFontW(-Scaled(design.pixelSize), 0, 0, 0, design.weight == FontWeight::Bold ? FW_BOLD : FW_NORMAL,
                    design.italic, design.underline, design.strikeOut, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, FromUtf8(design.name).c_str()));
}

forms::win32::FontHandle forms::win32::MakeDefaultFont()
{
    return MakeFont(FontDesign{});
}

// dc_ is declared before before_, so the font is selected into the context just taken.
forms::win32::ScreenFont::ScreenFont(HFONT font) : dc_(GetDC(nullptr)), before_(SelectObject(dc_, font)) {}

forms::win32::ScreenFont::~ScreenFont()
{
    SelectObject(dc_, before_);
    ReleaseDC(nullptr, dc_);
}

int forms::win32::ScreenFont::LineHeight() const
{
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc_, &metrics);
    // Kept at least 1, so a line height used as a divisor or step is never zero.
    return std::max<int>(metrics.tmHeight, 1);
}

ATOM forms::win32::RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background, HICON icon,
                                       HICON smallIcon)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = icon;
    windowClass.hIconSm = smallIcon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = name;
    return RegisterClassExW(&windowClass);
}

HWND forms::win32::CreateChild(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, int id,
                               const RECT& area, void* createParam)
{
    // A child window's control id travels in the menu-handle parameter.
    return CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, area.left, area.top,
                           area.right - area.left, area.bottom - area.top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), createParam);
}

bool forms::win32::HasWindowClass(HWND window, std::wstring_view name)
{
    // Room for one character more than the name and the terminating zero, so
    // that a longer class name cannot pass cut down to the name's length.
    std::wstring found(name.size() + 2, L'\0');
    // A null window counts as length 0, so it matches no name.
    const int length = window != nullptr ? GetClassNameW(window, found.data(), int(found.size())) : 0;
    return length > 0 && std::wstring_view(found.data(), std::size_t(length)) == name;
}

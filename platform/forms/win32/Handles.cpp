#include "Handles.h"

int forms::win32::SystemDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

int forms::win32::Scaled(int length)
{
    return MulDiv(length, SystemDpi(), 96);
}

forms::win32::FontHandle forms::win32::MakeFont(const wchar_t* name, int pixelSize, bool bold, bool italic,
                                                bool underline, bool strikeOut)
{
    // A negative height asks for the character height, as the layout gives it.
    return FontHandle(CreateFontW(-Scaled(pixelSize), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, underline,
                                  strikeOut, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                  DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, name));
}

forms::win32::FontHandle forms::win32::MakeDefaultFont()
{
    return MakeFont(L"MS Sans Serif", 11, false, false, false, false);
}

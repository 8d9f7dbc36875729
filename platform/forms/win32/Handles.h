#pragma once
// Owners of the system's handles that this backend makes, and its scaling.

#include <memory>
#include <string_view>
#include <type_traits>

#include "FormDesign.h"
#include "Win32.h"

namespace forms::win32 {

struct DeleteGdiObject {
    void operator()(void* object) const { DeleteObject(static_cast<HGDIOBJ>(object)); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, DeleteGdiObject>;
using BrushHandle = std::unique_ptr<std::remove_pointer_t<HBRUSH>, DeleteGdiObject>;

struct DestroyWindowHandle {
    void operator()(HWND window) const
    {
        // A child has gone with its parent already.
        if (IsWindow(window))
            DestroyWindow(window);
    }
};
using WindowHandle = std::unique_ptr<std::remove_pointer_t<HWND>, DestroyWindowHandle>;

// The system's resolution, in pixels per logical inch; 96 unless the system
// scales and the program says in its manifest that it is aware of that.
int SystemDpi();

// A length at 96 pixels per inch, in the system's pixels.
int Scaled(int length);

// The font of a design, at the system's resolution.
FontHandle MakeFont(const FontDesign& design);

// The screen's device context with a font selected, for measuring text in that
// font; the selection is undone and the context released when it goes.
class ScreenFont {
public:
    explicit ScreenFont(HFONT font);
    ~ScreenFont();
    ScreenFont(const ScreenFont&) = delete;
    ScreenFont& operator=(const ScreenFont&) = delete;

    HDC Dc() const { return dc_; }

    // The height of a line of text in the font.
    int LineHeight() const;

private:
    HDC dc_;
    HGDIOBJ before_;
};

// Registers a window class of this program's module, with the arrow cursor;
// returns its atom, or 0 when the system refuses it.
ATOM RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background, HICON icon = nullptr,
                         HICON smallIcon = nullptr);

// A visible child window of `parent` with the control id `id`, filling `area`;
// `createParam` reaches the class's procedure with WM_NCCREATE. Null if the
// system refuses it.
HWND CreateChild(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, int id, const RECT& area,
                 void* createParam = nullptr);

// True when `window` is a window of the class `name`.
bool HasWindowClass(HWND window, std::wstring_view name);

// The font that the forms layer's windows have when no design says otherwise:
// "MS Sans Serif", 11 pixels high at 96 per inch.
FontHandle MakeDefaultFont();

}  // namespace forms::win32

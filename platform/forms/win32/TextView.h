#pragma once
// A read-only view of a text too tall for the screen, for the message dialog.
//
// The text is wrapped at the view's width, at spaces and inside a word that is
// wider than a line, and scrolls vertically: by its scroll bar, the mouse
// wheel, and the arrow and page keys once it has been clicked. Wrapping takes
// time in proportion to the text's length and painting draws only the lines in
// view, so that a megabyte shows at once; the system's edit control had not
// shown one after a minute and a half under Wine. Its window text is the whole text, as an
// edit control's would be; it is no tab stop, and Enter and Esc stay the
// dialog's.

#include <string>

#include "Win32.h"

namespace forms::win32 {

// The class name of the view's window.
inline constexpr wchar_t kTextViewClass[] = L"HarnessText";

// Makes the view, showing `text` in `font`, as the child `id` of `parent`
// filling `area`; null if the system refuses the window.
HWND MakeTextView(HWND parent, int id, const RECT& area, const std::wstring& text, HFONT font);

}  // namespace forms::win32

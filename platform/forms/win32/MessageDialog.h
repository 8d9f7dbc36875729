#pragma once
// The modal dialog behind ShowMessage.
//
// A top-level window of class HarnessMessage, owned by `owner`, captioned with
// `caption`: the message as plain text in the child with id 65535 and one
// button "OK" with id IDOK, as the system's own message box has them, and no
// icon. The text is word-wrapped at half the screen's width (inside a word
// where one is wider) and the dialog sized to it and centred on the screen. A
// message taller than the screen's work area is shown in a view that scrolls
// (TextView.h), so that the dialog and its button stay on the screen.
// The dialog is wide enough for its whole caption beside the title bar's
// buttons. Enter, Esc and the close box press OK; Ctrl+C copies the dialog as
// text (Messages.h) to the clipboard, as CF_UNICODETEXT with "\r\n" line ends.
// While it is open the owner takes no input; once it is closed, the owner is
// active again with the focus where it was.

#include <string>

#include "Win32.h"

namespace forms::win32 {

// Shows the dialog and returns once it is dismissed. A null `font` means the
// forms layer's default font; a null `owner`, a dialog of its own.
void RunMessageDialog(HWND owner, const std::wstring& caption, const std::wstring& message, HFONT font);

// The class name of the dialog's window.
inline constexpr wchar_t kMessageDialogClass[] = L"HarnessMessage";

}  // namespace forms::win32

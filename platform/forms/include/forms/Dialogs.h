#pragma once
// The modal message dialog.

#include "forms/SysUtils.h"

// Shows the text, captioned with the application's title, in a modal dialog with
// one "OK" button and no icon, and returns when the user dismisses it. The text
// is word-wrapped at half the screen's width; Enter and Esc both press OK;
// Ctrl+C copies caption, text and button to the clipboard.
void ShowMessage(const AnsiString& Msg);

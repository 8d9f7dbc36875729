#pragma once
// What the message boxes say, composed once for every backend.

#include <string>
#include <string_view>

#include "forms/SysUtils.h"

namespace forms {

// The default exception display's text: the message with a full stop appended
// unless it already ends in one.
AnsiString WithFullStop(AnsiString message);

// What Ctrl+C in the message dialog copies: the caption, the message and the
// button's caption followed by three spaces, each framed by rules of 27
// hyphens, every line ended by `lineEnd`; a "\n" inside the message becomes
// `lineEnd` as well, unless a "\r" precedes it. Texts are UTF-8.
std::string DialogCopyText(std::string_view caption, std::string_view message, std::string_view button,
                           std::string_view lineEnd);

}  // namespace forms

#pragma once
// Text between the program's 8-bit strings and the system's UTF-16.
//
// The program's strings are in the process's ANSI code page (text/AnsiText.h)
// and the layouts' in UTF-8; the system's W functions take UTF-16.

#include <string>
#include <string_view>

namespace forms::win32 {

// UTF-8 as UTF-16; ill-formed input becomes U+FFFD.
std::wstring FromUtf8(std::string_view utf8);

// Text in the process's ANSI code page as UTF-16, decoded as text::AnsiToUtf8 does.
std::wstring FromAnsi(std::string_view ansi);

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::wstring_view wide);

// UTF-16 in the process's ANSI code page; a character that the code page
// cannot spell becomes the code page's default character ('?').
std::string ToAnsi(std::wstring_view wide);

}  // namespace forms::win32

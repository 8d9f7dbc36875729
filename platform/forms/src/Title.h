#pragma once
// The application's title, derived from the executable's file name.

#include <string>
#include <string_view>

#include "forms/SysUtils.h"

namespace forms {

// The path of the running executable, from /proc/self/exe.
std::string ExecutablePath();

// Drops the folder and everything from the first full stop on, then lower-cases
// every character after the first, as the current locale reads the bytes.
// Bytes that are not a character in the locale's codeset are kept as they are.
AnsiString TitleFromFileName(std::string_view path);

}  // namespace forms

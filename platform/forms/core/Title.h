#pragma once
// The application's title, derived from the executable's file name.

#include <string_view>

#include "forms/SysUtils.h"

namespace forms {

// Drops the folder (up to the last "/", or the last "\" too on Windows) and
// everything from the first full stop on, then lower-cases every character
// after the first, as the current locale reads the bytes.
// Bytes that are not a character in the locale's codeset are kept as they are.
AnsiString TitleFromFileName(std::string_view path);

}  // namespace forms

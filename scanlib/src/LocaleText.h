#pragma once
// Text for the host, in the codeset of the caller's locale (nl_langinfo(CODESET)
// under the locale the host set), on Windows in the ANSI code page. The
// library composes its texts in UTF-8; file names and device names are taken
// as UTF-8 too.

#include <string>
#include <string_view>

namespace scanlib {

// Converts UTF-8 text to the locale's codeset. A character the codeset lacks
// becomes its transliteration or '?', as does every byte of invalid UTF-8.
// Without a converter for the codeset, every non-ASCII byte becomes '?'.
std::string ToLocaleCodeset(std::string_view utf8);

}  // namespace scanlib

#include "LocaleText.h"

#include <windows.h>

#include "WideText.h"

namespace scanlib {

// The ANSI code page's characters, with the system's best fit for one it
// lacks and '?' where it has none.
std::string ToLocaleCodeset(std::string_view utf8)
{
    const std::wstring wide = win32::Widened(utf8);
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    std::string ansi(
        static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, "?", nullptr)), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, ansi.data(), static_cast<int>(ansi.size()), "?", nullptr);
    return ansi;
}

}  // namespace scanlib

#pragma once
// UTF-8 and the system's UTF-16, both ways, for the Windows backends: the
// library composes its texts in UTF-8, and Windows names files and folders
// in UTF-16. Invalid input becomes U+FFFD.

#include <string>
#include <string_view>

namespace scanlib::win32 {

std::wstring Widened(std::string_view utf8);
std::string Utf8Of(std::wstring_view wide);

}  // namespace scanlib::win32

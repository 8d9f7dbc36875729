/*
 * Converts text between UTF-16 and either UTF-8 or the system's code page, with the system's
 * conversion calls. Each conversion calls the system twice: first to learn the output length, then
 * to fill a string of that size.
 */
#include "WideText.h"

#include "Win32.h"
#include "text/AnsiText.h"

namespace {

std::wstring Widened(UINT codePage, std::string_view bytes)
{
    // Empty input returns at once, since the system's calls fail on a length of zero.
    if (bytes.empty())
        return {};
    const int size = int(bytes.size());
    std::wstring wide(std::size_t(MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), int(wide.size()));
    return wide;
}

std::string Narrowed(UINT codePage, std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int size = int(wide.size());
    std::string bytes(std::size_t(WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)),
                      '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), size, bytes.data(), int(bytes.size()), nullptr, nullptr);
    return bytes;
}

}  // namespace

std::wstring forms::win32::FromUtf8(std::string_view utf8)
{
    return Widened(CP_UTF8, utf8);
}

std::wstring forms::win32::FromAnsi(std::string_view ansi)
{
    // The text piece decodes every code page the same way on every system, bad
    // bytes included; UTF-8 to UTF-16 is then exact.
    return FromUtf8(text::AnsiToUtf8(ansi));
}

std::string forms::win32::ToUtf8(std::wstring_view wide)
{
    return Narrowed(CP_UTF8, wide);
}

std::string forms::win32::ToAnsi(std::wstring_view wide)
{
    return Narrowed(CP_ACP, wide);
}

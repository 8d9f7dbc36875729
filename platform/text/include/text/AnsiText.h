#pragma once
// 8-bit text as the process's locale reads it, turned into Unicode for display.
//
// "ANSI" text is text in the codeset of the locale taken from the environment at
// start-up (nl_langinfo(CODESET): UTF-8, GB18030, GBK, ANSI_X3.4-1968 in the C
// locale, ...). Decoding never fails: every invalid or truncated sequence becomes
// one U+FFFD, and decoding goes on with the bytes that follow.
//
// Not done here: encoding back into the locale's codeset.

#include <string>
#include <string_view>

namespace text {

// The codeset of the current locale, as nl_langinfo(CODESET) names it. It is the
// environment's codeset only once the program has called setlocale(LC_ALL, "");
// before that it is the C locale's ANSI_X3.4-1968.
std::string LocaleCodeset();

// Decodes `bytes`, written in `codeset`, into well-formed UTF-8. NUL bytes are
// ordinary characters. UTF-8 input ("UTF-8" or "UTF8" in any case) is checked
// here and each maximal ill-formed subpart becomes one U+FFFD; other codesets
// go through iconv. An unknown or empty codeset name decodes ASCII as it is and
// every byte above 0x7F as U+FFFD.
std::string DecodeToUtf8(std::string_view bytes, std::string_view codeset);

// Decodes text in the current locale's codeset into well-formed UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace text

#pragma once
// 8-bit text as the process's codeset reads it, turned into Unicode for display.
//
// "ANSI" text is text in the process's codeset: the codeset of the locale taken
// from the environment at start-up (nl_langinfo(CODESET): UTF-8, GB18030, GBK,
// ANSI_X3.4-1968 in the C locale, ...). Like the ANSI code page of the platform
// this stands in for, it is fixed once, at start-up, and does not change while
// the process runs: a later setlocale or uselocale, the program's own or a
// loaded library's, changes nothing about how AnsiToUtf8 decodes. Decoding
// never fails: every invalid or truncated sequence becomes one U+FFFD, and
// decoding goes on with the bytes that follow.
//
// Not done here: encoding back into the process's codeset.

#include <string>
#include <string_view>

namespace text {

// The codeset of the calling thread's locale at this moment, as
// nl_langinfo(CODESET) names it. It is the environment's codeset only once the
// program has called setlocale(LC_ALL, ""); before that it is the C locale's
// ANSI_X3.4-1968.
std::string LocaleCodeset();

// Fixes the process's codeset: the codeset of the current locale at the first
// call of FixAnsiCodeset, AnsiCodeset or AnsiToUtf8, kept for the life of the
// process. The program calls it right after setlocale(LC_ALL, ""), before any
// library is loaded; later calls change nothing. Thread-safe.
void FixAnsiCodeset();

// The process's codeset, fixed as FixAnsiCodeset says.
const std::string& AnsiCodeset();

// Decodes `bytes`, written in `codeset`, into well-formed UTF-8. NUL bytes are
// ordinary characters. UTF-8 input ("UTF-8" or "UTF8" in any case) is checked
// here and each maximal ill-formed subpart becomes one U+FFFD; other codesets
// go through iconv. An unknown or empty codeset name decodes ASCII as it is and
// every byte above 0x7F as U+FFFD.
std::string DecodeToUtf8(std::string_view bytes, std::string_view codeset);

// Decodes text in the process's codeset (AnsiCodeset) into well-formed UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace text

#pragma once
// 8-bit text in the process's ANSI code page / codeset, turned into Unicode for
// display.
//
// "ANSI" text is text in the process's codeset: the codeset that the system's
// locale settings give the process at start-up. On a system whose C library
// decides it, that is the codeset of the locale taken from the environment by
// setlocale(LC_ALL, "") (UTF-8, GB18030, GBK, ANSI_X3.4-1968 in the C locale,
// ...); on a system with an ANSI code page, it is that code page, whatever the C
// library's locale. Either way it is fixed once, at start-up, and does not change
// while the process runs: a later setlocale or uselocale, the program's own or a
// loaded library's, changes nothing about how AnsiToUtf8 decodes. Decoding never
// fails: every invalid or truncated sequence becomes one U+FFFD, and decoding
// goes on with the bytes that follow.
//
// Codeset names. "UTF-8" and "UTF8", in any case, mean UTF-8 everywhere. Other
// names are the system's own: where the C library names codesets, they are its
// names, as its converters know them ("GB18030", "GBK", "CP1252"); where code
// pages name them, a codeset is "CP" and the code page's number ("CP936",
// "CP1252"; "cp936" and the bare "936" are read too), code page 65001 is
// "UTF-8", and only code pages of one- and two-byte characters are decoded.
//
// Not done here: encoding back into the process's codeset.

#include <string>
#include <string_view>

namespace text {

// The codeset that the system's locale settings give the calling thread at this
// moment. Where the C library decides it, it is the environment's codeset only
// once the program has called setlocale(LC_ALL, ""); before that it is the C
// locale's ANSI_X3.4-1968. Where the ANSI code page decides it, it is that code
// page from the start, and no setlocale changes it.
std::string LocaleCodeset();

// Fixes the process's codeset: LocaleCodeset at the first call of
// FixAnsiCodeset, AnsiCodeset or AnsiToUtf8, kept for the life of the process.
// The program calls it right after setlocale(LC_ALL, ""), before any library
// is loaded; later calls change nothing. Thread-safe.
void FixAnsiCodeset();

// The process's codeset, fixed as FixAnsiCodeset says.
const std::string& AnsiCodeset();

// Tells whether a codeset name means UTF-8: "UTF-8" or "UTF8", in any case.
bool IsUtf8Codeset(std::string_view codeset);

// Decodes `bytes`, written in `codeset`, into well-formed UTF-8. NUL bytes are
// ordinary characters. UTF-8 input is checked here and each maximal ill-formed
// subpart becomes one U+FFFD; other codesets go through the system's
// converters, and each place where one stops at an invalid or cut-off sequence
// becomes one U+FFFD, with decoding resumed one byte later. An unknown or empty
// codeset name decodes ASCII as it is and every byte above 0x7F as U+FFFD.
std::string DecodeToUtf8(std::string_view bytes, std::string_view codeset);

// Decodes text in the process's codeset (AnsiCodeset) into well-formed UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace text

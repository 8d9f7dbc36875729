// Fuzzes text::DecodeToUtf8 and text::AnsiToUtf8.
//
// The first byte of the input picks a codeset from kCodesets (modulo its
// size) and the remaining bytes are decoded in it. Whatever the codeset and
// the bytes, the result must be well-formed UTF-8, and no longer than four
// bytes for each byte read. Beyond that each family of codesets has a rule
// the result can be held to without decoding it a second way.

#include "Utf8Check.h"
#include "text/AnsiText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class Family {
    // Checked by the library itself. A well-formed input comes back as it is,
    // and the spelling of the name makes no difference.
    Utf8,
    // Read through iconv and ASCII-compatible; no multi-byte character in
    // them holds a byte below '0'.
    AsciiBased,
    // ASCII, an empty name, or one iconv does not know: ASCII stays, and
    // every other byte becomes one U+FFFD.
    AsciiOnly,
    // Read through iconv, with shift states, byte-order marks or base64
    // runs, so only the general rules apply.
    Other,
    // The process's codeset, fixed at the first use, through AnsiToUtf8.
    Locale,
};

struct Codeset {
    const char* name;
    Family family;
};

// Codesets that hold a character back (BIG5-HKSCS, TCVN5712-1) or keep a
// shift state (ISO-2022-JP, UTF-7) are here for the flushing and resumption
// after errors that only they exercise.
constexpr Codeset kCodesets[] = {
    {"UTF-8", Family::Utf8},
    {"utf8", Family::Utf8},
    {"Utf-8", Family::Utf8},
    {"GB18030", Family::AsciiBased},
    {"GBK", Family::AsciiBased},
    {"BIG5", Family::AsciiBased},
    {"BIG5-HKSCS", Family::AsciiBased},
    {"EUC-JP", Family::AsciiBased},
    {"CP1252", Family::AsciiBased},
    {"ANSI_X3.4-1968", Family::AsciiOnly},
    {"NO-SUCH-CODESET", Family::AsciiOnly},
    {"", Family::AsciiOnly},
    {"TCVN5712-1", Family::Other},
    {"ISO-2022-JP", Family::Other},
    {"UTF-16", Family::Other},
    {"UTF-7", Family::Other},
    {nullptr, Family::Locale},
};
constexpr std::size_t kCodesetCount = sizeof kCodesets / sizeof kCodesets[0];

// The codeset and bytes of the current run, shown with every failed check.
const char* g_codeset = "";
std::string_view g_bytes;

[[noreturn]] void Fail(const std::string& what, std::string_view output)
{
    std::fprintf(stderr, "fuzz_text: %s\ncodeset: \"%s\"\ninput:  \"%s\"\noutput: \"%s\"\n", what.c_str(), g_codeset,
                 fuzz::Escaped(g_bytes, 4096).c_str(), fuzz::Escaped(output, 4096).c_str());
    std::abort();
}

bool AllAscii(std::string_view s)
{
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// The bytes of `s` below '0', in order.
std::string LowBytes(std::string_view s)
{
    std::string out;
    for (const char c : s) {
        if (static_cast<unsigned char>(c) < '0')
            out += c;
    }
    return out;
}

std::string AsciiOnly(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80)
            out += c;
        else
            out += kReplacement;
    }
    return out;
}

// No UTF-8 sequence holds an ASCII byte, so the text may be cut in front of
// one and the two halves decoded apart. Cuts in front of the ASCII
// byte nearest the middle, or returns npos if there is none.
std::size_t CutBeforeAscii(std::string_view bytes)
{
    std::size_t best = std::string_view::npos;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            continue;
        const auto distance = [&bytes](std::size_t at) {
            return at > bytes.size() / 2 ? at - bytes.size() / 2 : bytes.size() / 2 - at;
        };
        if (best == std::string_view::npos || distance(i) < distance(best))
            best = i;
    }
    return best;
}

void CheckUtf8Family(std::string_view bytes, const std::string& out)
{
    if (fuzz::IsWellFormedUtf8(bytes) && out != bytes)
        Fail("well-formed UTF-8 came back changed", out);
    if (std::string_view(g_codeset) != "UTF-8" && out != text::DecodeToUtf8(bytes, "UTF-8")) {
        Fail("this spelling of UTF-8 decodes differently from \"UTF-8\"", out);
    }
    if (const std::size_t cut = CutBeforeAscii(bytes); cut != std::string_view::npos) {
        const std::string halves =
            text::DecodeToUtf8(bytes.substr(0, cut), g_codeset) + text::DecodeToUtf8(bytes.substr(cut), g_codeset);
        if (out != halves)
            Fail("decoding in two halves cut before ASCII byte " + std::to_string(cut) + " differs", out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Codeset& codeset = kCodesets[data[0] % kCodesetCount];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    g_bytes = bytes;

    std::string out;
    if (codeset.family == Family::Locale) {
        g_codeset = "(the process's codeset)";
        out = text::AnsiToUtf8(bytes);
    } else {
        g_codeset = codeset.name;
        out = text::DecodeToUtf8(bytes, codeset.name);
    }

    if (!fuzz::IsWellFormedUtf8(out))
        Fail("the output is not well-formed UTF-8", out);
    if (out.size() > 4 * bytes.size())
        Fail("the output has more than four bytes for each byte of input", out);

    switch (codeset.family) {
    case Family::Utf8:
        CheckUtf8Family(bytes, out);
        break;
    case Family::AsciiBased:
        if (AllAscii(bytes) && out != bytes)
            Fail("ASCII text came back changed", out);
        // U+FFFD and every other non-ASCII character are written with
        // bytes from 0x80 up, so the low bytes of the output are the
        // input's, none lost, added or moved.
        if (LowBytes(out) != LowBytes(bytes))
            Fail("the bytes below '0' differ between input and output", out);
        break;
    case Family::AsciiOnly:
        if (out != AsciiOnly(bytes))
            Fail("a byte other than ASCII did not become exactly one U+FFFD", out);
        break;
    case Family::Other:
    case Family::Locale:
        break;
    }
    return 0;
}

// The UTF-8 check, written here rather than taken from a converter because the
// converters at hand either let code points above U+10FFFF through or replace
// each byte of a broken sequence on its own, not each maximal subpart.

#include "text/Utf8.h"

#include <cstddef>

#include "Decoder.h"
#include "text/AnsiText.h"

namespace text {
namespace {

// What a lead byte promises: the total length of its sequence and the range
// allowed for the second byte. The narrowed second-byte ranges are what rule out
// overlong forms, surrogates and code points above U+10FFFF.
struct LeadByte {
    std::size_t length;
    unsigned char secondLow;
    unsigned char secondHigh;
};

LeadByte ClassifyLead(unsigned char b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b >= 0xE1 && b <= 0xEC)
        return {3, 0x80, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xEE && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// The outcome of reading one non-ASCII sequence: how many bytes it covers and
// whether they form a character. An ill-formed result covers the maximal
// ill-formed subpart.
struct Sequence {
    std::size_t length;
    bool wellFormed;
};

Sequence ReadSequence(std::string_view s)
{
    const LeadByte lead = ClassifyLead(static_cast<unsigned char>(s[0]));
    if (lead.length == 0) {
        return {1, false};
    }
    for (std::size_t k = 1; k < lead.length; ++k) {
        if (k >= s.size()) {
            return {k, false};
        }
        const auto b = static_cast<unsigned char>(s[k]);
        const unsigned char low = k == 1 ? lead.secondLow : 0x80;
        const unsigned char high = k == 1 ? lead.secondHigh : 0xBF;
        if (b < low || b > high) {
            return {k, false};
        }
    }
    return {lead.length, true};
}

// Finds the first ill-formed sequence of `utf8`: the well-formed bytes before
// it, and the length of its maximal subpart (0 when there is none).
Progress FindIllFormed(std::string_view utf8)
{
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++i;
            continue;
        }
        const Sequence seq = ReadSequence(utf8.substr(i));
        if (!seq.wellFormed) {
            return {i, seq.length};
        }
        i += seq.length;
    }
    return {utf8.size(), 0};
}

bool EqualsIgnoringAsciiCase(std::string_view s, std::string_view lower)
{
    if (s.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lower.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

void AppendWellFormedUtf8(std::string& out, std::string_view bytes, Mark mark)
{
    for (;;) {
        const Progress p = FindIllFormed(bytes);
        out.append(bytes.substr(0, p.decoded));
        if (p.invalid == 0) {
            return;
        }
        if (mark == Mark::ReplacementCharacter) {
            out.append(kReplacement);
        } else {
            out.append(p.invalid, '?');
        }
        bytes.remove_prefix(p.decoded + p.invalid);
    }
}

Progress Utf8Decoder::Decode(std::string_view in, std::string& out)
{
    const Progress p = FindIllFormed(in);
    out.append(in.substr(0, p.decoded));
    return p;
}

bool IsUtf8Codeset(std::string_view codeset)
{
    return EqualsIgnoringAsciiCase(codeset, "utf-8") || EqualsIgnoringAsciiCase(codeset, "utf8");
}

}  // namespace text

/*
 * Checks, decodes and encodes UTF-8 for the reader. CheckUtf8 runs DecodeUtf8 over the whole
 * description before lexing, so the lexer may later decode any position without a failure path.
 * AppendUtf8 writes the #nnn codes the lexer has already range-checked.
 */
#include "Utf8.h"

#include "layout/Layout.h"

namespace layout::detail {

std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t* cp)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    // C0 and C1 would only start overlong two-byte forms, and F5 and above would exceed U+10FFFF,
    // so they are rejected as leads.
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    // pos must be below text.size(); only the sequence's tail may run short.
    if (text.size() - pos < length)
        return 0;

    // The mask keeps the lead's payload bits: for length 3, 0x7F >> 3 is 0x0F, the low four bits
    // of E0–EF.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong three-byte forms such as E0 80 80 decode below 0x800.
    if (length == 3 && (value < 0x800 || IsSurrogate(value)))
        return 0;
    if (length == 4 && (value < 0x10000 || value > kMaxCodePoint))
        return 0;
    *cp = value;
    return length;
}

void CheckUtf8(std::string_view text)
{
    int line = 1;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(text, pos, &cp);
        if (length == 0)
            throw ParseError(line, "invalid UTF-8");
        // Lines are counted so that the error names the line of the first bad byte.
        if (cp == '\n')
            ++line;
        pos += length;
    }
}

void AppendUtf8(std::string& out, char32_t cp)
{
    auto put = [&out](char32_t bits) { out += static_cast<char>(bits); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

}  // namespace layout::detail

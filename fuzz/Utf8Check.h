#pragma once
// A UTF-8 check for the fuzz targets, written apart from the libraries' own
// decoders so that a fault shared by those decoders does not hide itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// Tells whether `s` is well-formed UTF-8: every sequence has the length its
// lead byte announces, is the shortest form of its code point, and encodes
// neither a surrogate nor a value above U+10FFFF.
inline bool IsWellFormedUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        } else {
            return false;
        }
        if (s.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Shows bytes as a C string literal's contents, for messages about a failed
// check. A hex digit right after a \x escape is escaped too, since the escape
// would otherwise take it in.
inline std::string Escaped(std::string_view s, std::size_t limit = 256)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    bool afterEscape = false;
    for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        afterEscape = c < 0x20 || c >= 0x7F || c == '\\' || c == '"' || (afterEscape && hexDigit);
        if (afterEscape) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (s.size() > limit)
        out += "...";
    return out;
}

}  // namespace fuzz

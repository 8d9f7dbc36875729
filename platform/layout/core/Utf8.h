#pragma once
// UTF-8 as the reader needs it: a description must be well-formed UTF-8 from
// end to end, checked before any token is read, so that the lexer may decode
// any character it meets; and a #nnn character code is appended as UTF-8.
// Overlong forms, surrogates and values above U+10FFFF are not well-formed.

#include <cstddef>
#include <string>
#include <string_view>

namespace layout::detail {

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

inline bool IsSurrogate(char32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// Decodes the UTF-8 sequence at text[pos] into *cp and returns its length, or
// returns 0 if the bytes there are not well-formed UTF-8.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t* cp);

// Throws a ParseError unless all of the text is well-formed UTF-8, naming the
// line of the first bad byte.
void CheckUtf8(std::string_view text);

// Appends a code point that is neither a surrogate nor above U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace layout::detail

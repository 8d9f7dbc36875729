#pragma once
// The characters a description's tokens are made of: ASCII digits, hexadecimal
// digits and the letters, digits and underscore of names. Everything else in a
// description is either a symbol the lexer knows by itself or an error.

namespace layout::detail {

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

inline bool IsNameChar(char c)
{
    return IsNameStart(c) || IsDigit(c);
}

// Returns the value of a hexadecimal digit, or -1 if c is not one.
inline int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Returns the value of a digit in base 16 or 10, or -1 if c is not one.
inline int DigitValue(char c, bool hex)
{
    if (hex)
        return HexValue(c);
    return IsDigit(c) ? c - '0' : -1;
}

}  // namespace layout::detail

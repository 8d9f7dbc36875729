#include "Lexer.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "Characters.h"
#include "Utf8.h"
#include "layout/Layout.h"

namespace layout::detail {

Lexer::Lexer(std::string_view text) : text_(text)
{
    // The text ends on the line holding its last character, so a final
    // line feed does not start another line.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\n')
            ++lastLine_;
    }
}

Token Lexer::Next()
{
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
        ++pos_;
    if (pos_ >= text_.size())
        return Token{Kind::End, lastLine_, {}, 0};

    const char c = text_[pos_];
    if (c == '\n' || c == '\r')
        return LexNewline();
    if (IsNameStart(c))
        return LexName();
    if (IsDigit(c) || c == '$')
        return LexNumber();
    if ((c == '-' || c == '+') && (IsDigit(Peek(1)) || Peek(1) == '$'))
        return LexNumber();
    if (c == '\'' || c == '#')
        return LexString();
    if (const std::optional<Kind> kind = SymbolKind(c)) {
        ++pos_;
        return Token{*kind, line_, {}, 0};
    }
    RejectCharacter();
}

// Returns the character `ahead` places on, or '\0' past the end. Callers
// only compare the result with characters other than '\0'.
char Lexer::Peek(std::size_t ahead) const
{
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
}

std::optional<Kind> Lexer::SymbolKind(char c)
{
    switch (c) {
    case '=':
        return Kind::Equals;
    case ':':
        return Kind::Colon;
    case '[':
        return Kind::LBracket;
    case ']':
        return Kind::RBracket;
    case ',':
        return Kind::Comma;
    case '+':
        return Kind::Plus;
    default:
        return std::nullopt;
    }
}

void Lexer::Fail(const std::string& what) const
{
    throw ParseError(line_, what);
}

// Accepts LF and CRLF line ends; a carriage return on its own is an error.
Token Lexer::LexNewline()
{
    if (text_[pos_] == '\r' && Peek(1) != '\n')
        Fail("carriage return not followed by a line feed");
    pos_ += text_[pos_] == '\r' ? 2 : 1;
    return Token{Kind::Newline, line_++, {}, 0};
}

Token Lexer::LexName()
{
    const std::size_t start = pos_;
    for (;;) {
        while (IsNameChar(Peek()))
            ++pos_;
        if (Peek() != '.')
            break;
        ++pos_;
        if (!IsNameStart(Peek())) {
            Fail("expected a name after '.' in '" + std::string(text_.substr(start, pos_ - start)) + "'");
        }
    }
    return Token{Kind::Name, line_, std::string(text_.substr(start, pos_ - start)), 0};
}

// Reads a decimal or $hex integer with an optional sign. The magnitude is
// gathered unsigned so that the most negative 64-bit value can be written.
Token Lexer::LexNumber()
{
    const bool negative = Peek() == '-';
    if (Peek() == '-' || Peek() == '+')
        ++pos_;
    const bool hex = Peek() == '$';
    if (hex) {
        ++pos_;
        if (HexValue(Peek()) < 0)
            Fail("expected hexadecimal digits after '$'");
    }
    const unsigned base = hex ? 16 : 10;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (int digit; (digit = DigitValue(Peek(), hex)) >= 0; ++pos_) {
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            overflow = true;
        else
            magnitude = magnitude * base + digit;
    }
    if (Peek() == '.')
        Fail("floating-point numbers are not supported");
    if (IsNameChar(Peek()))
        Fail("invalid number");

    const auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (overflow || magnitude > maxPositive + (negative ? 1 : 0)) {
        Fail("number is out of range for a 64-bit integer");
    }
    std::int64_t value = 0;
    if (!negative)
        value = static_cast<std::int64_t>(magnitude);
    else if (magnitude > maxPositive)
        value = std::numeric_limits<std::int64_t>::min();
    else
        value = -static_cast<std::int64_t>(magnitude);
    return Token{Kind::Number, line_, {}, value};
}

Token Lexer::LexString()
{
    Token token{Kind::String, line_, {}, 0};
    while (Peek() == '\'' || Peek() == '#') {
        if (Peek() == '\'')
            LexQuoted(token.text);
        else
            LexCharCode(token.text);
    }
    return token;
}

// Reads '...' where '' stands for one quote. The piece must end on its line.
void Lexer::LexQuoted(std::string& out)
{
    ++pos_;
    for (;;) {
        if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r')
            Fail("unterminated string");
        const char c = text_[pos_++];
        if (c != '\'') {
            out += c;
        } else if (Peek() == '\'') {
            out += '\'';
            ++pos_;
        } else {
            return;
        }
    }
}

// Reads #nnn, a decimal Unicode code point, and appends it as UTF-8.
void Lexer::LexCharCode(std::string& out)
{
    ++pos_;
    if (!IsDigit(Peek()))
        Fail("expected a decimal character code after '#'");
    char32_t code = 0;
    bool tooLarge = false;
    for (; IsDigit(Peek()); ++pos_) {
        code = code * 10 + static_cast<char32_t>(Peek() - '0');
        if (code > kMaxCodePoint) {
            tooLarge = true;
            code = kMaxCodePoint + 1;  // Stops the value growing on long digit runs.
        }
    }
    if (tooLarge)
        Fail("character code after '#' is above 1114111");
    if (IsSurrogate(code))
        Fail("character code #" + std::to_string(code) + " is a surrogate, not a character");
    AppendUtf8(out, code);
}

// Throws for the character at pos_, which no token starts with. Constructs
// this reader does not take get a message of their own.
void Lexer::RejectCharacter() const
{
    const char c = text_[pos_];
    if (c == '/' && Peek(1) == '/')
        Fail("comments ('//') are not supported");
    if (c == '{')
        Fail("binary data ('{...}') is not supported");
    if (c == '<')
        Fail("collections ('<...>') are not supported");
    if (c == '(')
        Fail("lists ('(...)') are not supported");
    if (c == '-')
        Fail("expected a number after '-'");
    if (c > ' ' && c < 0x7F)
        Fail(std::string("unexpected character '") + c + "'");
    char32_t cp = 0;
    DecodeUtf8(text_, pos_, &cp);  // The text was checked to be valid UTF-8.
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    Fail(std::string("unexpected character ") + code);
}

}  // namespace layout::detail

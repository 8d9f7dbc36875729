// The layout reader: a UTF-8 check over the whole text, a tokenizer that turns
// the text into tokens one at a time, and a recursive-descent parser on top.
//
// The grammar is line-oriented: an object header, a property and an "end" each
// take one line, except that a string may continue onto later lines after a
// '+'. Spaces and tabs may appear between any two tokens, and blank lines
// anywhere a new line may start.

#include "layout/Layout.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace layout {

ParseError::ParseError(int line, const std::string& what)
    : std::runtime_error(what), line_(line) {}

namespace {

// Objects may nest this deep, the top-level object counting as depth 1. The
// parser recurses once per level, so the limit keeps hostile input from
// exhausting the stack.
constexpr int kMaxDepth = 64;

constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Returns the value of a hexadecimal digit, or -1 if c is not one.
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Returns the value of a digit in base 16 or 10, or -1 if c is not one.
int DigitValue(char c, bool hex) {
    if (hex) return HexValue(c);
    return IsDigit(c) ? c - '0' : -1;
}

// Names compare without regard to ASCII case, as they do in the language the
// descriptions come from.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

// Decodes the UTF-8 sequence at text[pos] into *cp and returns its length, or
// returns 0 if the bytes there are not well-formed UTF-8. Overlong forms,
// surrogates and values above U+10FFFF are not well-formed.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t* cp) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    if (lead < 0x80) length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    if (text.size() - pos < length) return 0;

    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (length == 3 && (value < 0x800 || IsSurrogate(value))) return 0;
    if (length == 4 && (value < 0x10000 || value > kMaxCodePoint)) return 0;
    *cp = value;
    return length;
}

// Rejects the text unless all of it is well-formed UTF-8, naming the line of
// the first bad byte.
void CheckUtf8(std::string_view text) {
    int line = 1;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(text, pos, &cp);
        if (length == 0) throw ParseError(line, "invalid UTF-8");
        if (cp == '\n') ++line;
        pos += length;
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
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

enum class Kind { Name, Number, String, Equals, Colon, LBracket, RBracket, Comma, Plus, Newline, End };

struct Token {
    Kind kind = Kind::End;
    int line = 0;
    std::string text;  // a name as written, or a string's decoded contents
    std::int64_t number = 0;
};

// Describes a token for error messages, e.g. "name 'Top'" or "end of line".
std::string Describe(const Token& token) {
    switch (token.kind) {
        case Kind::Name: return "name '" + token.text + "'";
        case Kind::Number: return "number " + std::to_string(token.number);
        case Kind::String: return "string";
        case Kind::Equals: return "'='";
        case Kind::Colon: return "':'";
        case Kind::LBracket: return "'['";
        case Kind::RBracket: return "']'";
        case Kind::Comma: return "','";
        case Kind::Plus: return "'+'";
        case Kind::Newline: return "end of line";
        case Kind::End: break;
    }
    return "end of text";
}

bool IsKeyword(const Token& token, std::string_view keyword) {
    return token.kind == Kind::Name && SameName(token.text, keyword);
}

bool IsSimpleName(const Token& token) {
    return token.kind == Kind::Name && token.text.find('.') == std::string::npos;
}

// Splits the text into tokens on demand. A name may be dotted ("Font.Name");
// the parser decides where dotted names are allowed. A string token is a run
// of directly adjacent '...' and #nnn pieces, already decoded.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {
        // The text ends on the line holding its last character, so a final
        // line feed does not start another line.
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '\n') ++lastLine_;
        }
    }

    Token Next() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
        if (pos_ >= text_.size()) return Token{Kind::End, lastLine_, {}, 0};

        const char c = text_[pos_];
        if (c == '\n' || c == '\r') return LexNewline();
        if (IsNameStart(c)) return LexName();
        if (IsDigit(c) || c == '$') return LexNumber();
        if ((c == '-' || c == '+') && (IsDigit(Peek(1)) || Peek(1) == '$')) return LexNumber();
        if (c == '\'' || c == '#') return LexString();
        if (const std::optional<Kind> kind = SymbolKind(c)) {
            ++pos_;
            return Token{*kind, line_, {}, 0};
        }
        RejectCharacter();
    }

private:
    // Returns the character `ahead` places on, or '\0' past the end. Callers
    // only compare the result with characters other than '\0'.
    char Peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    static std::optional<Kind> SymbolKind(char c) {
        switch (c) {
            case '=': return Kind::Equals;
            case ':': return Kind::Colon;
            case '[': return Kind::LBracket;
            case ']': return Kind::RBracket;
            case ',': return Kind::Comma;
            case '+': return Kind::Plus;
            default: return std::nullopt;
        }
    }

    [[noreturn]] void Fail(const std::string& what) const { throw ParseError(line_, what); }

    // Accepts LF and CRLF line ends; a carriage return on its own is an error.
    Token LexNewline() {
        if (text_[pos_] == '\r' && Peek(1) != '\n') Fail("carriage return not followed by a line feed");
        pos_ += text_[pos_] == '\r' ? 2 : 1;
        return Token{Kind::Newline, line_++, {}, 0};
    }

    Token LexName() {
        const std::size_t start = pos_;
        for (;;) {
            while (IsNameChar(Peek())) ++pos_;
            if (Peek() != '.') break;
            ++pos_;
            if (!IsNameStart(Peek())) {
                Fail("expected a name after '.' in '" + std::string(text_.substr(start, pos_ - start)) + "'");
            }
        }
        return Token{Kind::Name, line_, std::string(text_.substr(start, pos_ - start)), 0};
    }

    // Reads a decimal or $hex integer with an optional sign. The magnitude is
    // gathered unsigned so that the most negative 64-bit value can be written.
    Token LexNumber() {
        const bool negative = Peek() == '-';
        if (Peek() == '-' || Peek() == '+') ++pos_;
        const bool hex = Peek() == '$';
        if (hex) {
            ++pos_;
            if (HexValue(Peek()) < 0) Fail("expected hexadecimal digits after '$'");
        }
        const unsigned base = hex ? 16 : 10;
        std::uint64_t magnitude = 0;
        bool overflow = false;
        for (int digit; (digit = DigitValue(Peek(), hex)) >= 0; ++pos_) {
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base) overflow = true;
            else magnitude = magnitude * base + digit;
        }
        if (Peek() == '.') Fail("floating-point numbers are not supported");
        if (IsNameChar(Peek())) Fail("invalid number");

        const auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (overflow || magnitude > maxPositive + (negative ? 1 : 0)) {
            Fail("number is out of range for a 64-bit integer");
        }
        std::int64_t value = 0;
        if (!negative) value = static_cast<std::int64_t>(magnitude);
        else if (magnitude > maxPositive) value = std::numeric_limits<std::int64_t>::min();
        else value = -static_cast<std::int64_t>(magnitude);
        return Token{Kind::Number, line_, {}, value};
    }

    Token LexString() {
        Token token{Kind::String, line_, {}, 0};
        while (Peek() == '\'' || Peek() == '#') {
            if (Peek() == '\'') LexQuoted(token.text);
            else LexCharCode(token.text);
        }
        return token;
    }

    // Reads '...' where '' stands for one quote. The piece must end on its line.
    void LexQuoted(std::string& out) {
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r') Fail("unterminated string");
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
    void LexCharCode(std::string& out) {
        ++pos_;
        if (!IsDigit(Peek())) Fail("expected a decimal character code after '#'");
        char32_t code = 0;
        bool tooLarge = false;
        for (; IsDigit(Peek()); ++pos_) {
            code = code * 10 + static_cast<char32_t>(Peek() - '0');
            if (code > kMaxCodePoint) {
                tooLarge = true;
                code = kMaxCodePoint + 1;  // Stops the value growing on long digit runs.
            }
        }
        if (tooLarge) Fail("character code after '#' is above 1114111");
        if (IsSurrogate(code)) Fail("character code #" + std::to_string(code) + " is a surrogate, not a character");
        AppendUtf8(out, code);
    }

    // Throws for the character at pos_, which no token starts with. Constructs
    // this reader does not take get a message of their own.
    [[noreturn]] void RejectCharacter() const {
        const char c = text_[pos_];
        if (c == '/' && Peek(1) == '/') Fail("comments ('//') are not supported");
        if (c == '{') Fail("binary data ('{...}') is not supported");
        if (c == '<') Fail("collections ('<...>') are not supported");
        if (c == '(') Fail("lists ('(...)') are not supported");
        if (c == '-') Fail("expected a number after '-'");
        if (c > ' ' && c < 0x7F) Fail(std::string("unexpected character '") + c + "'");
        char32_t cp = 0;
        DecodeUtf8(text_, pos_, &cp);  // The text was checked to be valid UTF-8.
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
        Fail(std::string("unexpected character ") + code);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int lastLine_ = 1;
};

class Parser {
public:
    explicit Parser(std::string_view text) : lexer_(text) {}

    // Reads the single top-level object and checks that nothing follows it.
    Object ParseDocument() {
        SkipNewlines();
        const Token& first = Peek();
        if (first.kind == Kind::End) throw ParseError(first.line, "the description is empty");
        if (IsKeyword(first, "inherited") || IsKeyword(first, "inline")) RejectDerivedObject(first);
        if (!IsKeyword(first, "object")) throw ParseError(first.line, "expected 'object', found " + Describe(first));
        Object root = ParseObject(1);

        SkipNewlines();
        const Token& rest = Peek();
        if (IsKeyword(rest, "object")) throw ParseError(rest.line, "only one top-level object is allowed");
        if (rest.kind != Kind::End) {
            throw ParseError(rest.line, "unexpected " + Describe(rest) + " after the end of the top-level object");
        }
        return root;
    }

private:
    // The lookahead is filled only when asked for, so the tokenizer never runs
    // ahead of the parser.
    const Token& Peek() {
        if (!next_) next_ = lexer_.Next();
        return *next_;
    }

    Token Take() {
        Peek();
        Token token = std::move(*next_);
        next_.reset();
        return token;
    }

    void SkipNewlines() {
        while (Peek().kind == Kind::Newline) Take();
    }

    [[noreturn]] static void RejectDerivedObject(const Token& keyword) {
        throw ParseError(keyword.line, "'" + Lower(keyword.text) + "' objects are not supported");
    }

    std::string ExpectSimpleName(const std::string& what) {
        Token token = Take();
        if (!IsSimpleName(token)) throw ParseError(token.line, "expected " + what + ", found " + Describe(token));
        return std::move(token.text);
    }

    void ExpectEndOfLine(const std::string& context) {
        const Token token = Take();
        if (token.kind != Kind::Newline && token.kind != Kind::End) {
            throw ParseError(token.line, "unexpected " + Describe(token) + " " + context);
        }
    }

    // Reads an object from its "object" line to its "end" line. Property names
    // seen on this object are kept, lower-cased, to catch one set twice.
    Object ParseObject(int depth) {
        const Token keyword = Take();
        if (depth > kMaxDepth) {
            throw ParseError(keyword.line, "objects are nested more than " + std::to_string(kMaxDepth) + " deep");
        }
        Object object;
        object.line = keyword.line;
        object.name = ExpectSimpleName("an object name after 'object'");
        const Token colon = Take();
        if (colon.kind != Kind::Colon) {
            throw ParseError(colon.line,
                             "expected ':' after object name '" + object.name + "', found " + Describe(colon));
        }
        object.className = ExpectSimpleName("a class name after ':'");
        ExpectEndOfLine("after class name '" + object.className + "'");

        std::unordered_map<std::string, int> seen;
        for (;;) {
            SkipNewlines();
            const Token& token = Peek();
            if (token.kind == Kind::End) {
                throw ParseError(token.line, "missing 'end': the text ended inside object '" + object.name +
                                                 "' opened on line " + std::to_string(object.line));
            }
            if (IsKeyword(token, "end")) {
                Take();
                ExpectEndOfLine("after 'end'");
                return object;
            }
            if (IsKeyword(token, "object")) {
                object.children.push_back(ParseObject(depth + 1));
            } else if (token.kind == Kind::Name) {
                object.properties.push_back(ParseProperty(seen));
            } else {
                throw ParseError(token.line, "expected a property, 'object' or 'end', found " + Describe(token));
            }
        }
    }

    Property ParseProperty(std::unordered_map<std::string, int>& seen) {
        const Token name = Take();
        if (Peek().kind != Kind::Equals) {
            // "inherited Foo: TBar" reads as a property named "inherited"
            // that lacks its '='; say what it really is.
            if (IsKeyword(name, "inherited") || IsKeyword(name, "inline")) RejectDerivedObject(name);
            throw ParseError(name.line, "expected '=' after property name '" + name.text + "'");
        }
        Take();
        const auto [first, isNew] = seen.emplace(Lower(name.text), name.line);
        if (!isNew) {
            throw ParseError(name.line, "property '" + name.text + "' is set twice (first on line " +
                                            std::to_string(first->second) + ")");
        }
        Property property{name.text, ParseValue(name.text), name.line};
        ExpectEndOfLine("after the value of '" + name.text + "'");
        return property;
    }

    Value ParseValue(const std::string& property) {
        Token token = Take();
        switch (token.kind) {
            case Kind::Number: return token.number;
            case Kind::String: return ParseStringTail(std::move(token.text));
            case Kind::LBracket: return ParseSet();
            case Kind::Name:
                if (IsSimpleName(token)) return Identifier{std::move(token.text)};
                break;
            default: break;
        }
        throw ParseError(token.line, "expected a value for '" + property + "', found " + Describe(token));
    }

    // Joins the string pieces that follow a '+', which may end its line.
    std::string ParseStringTail(std::string text) {
        while (Peek().kind == Kind::Plus) {
            Take();
            SkipNewlines();
            const Token piece = Take();
            if (piece.kind != Kind::String) {
                throw ParseError(piece.line, "expected a string after '+', found " + Describe(piece));
            }
            text += piece.text;
        }
        return text;
    }

    // Reads the rest of "[a, b]" after its '['. The set must close on its line,
    // and naming an element twice is an error.
    Set ParseSet() {
        Set items;
        if (Peek().kind == Kind::RBracket) {
            Take();
            return items;
        }
        std::unordered_set<std::string> seen;
        for (;;) {
            Token item = Take();
            if (!IsSimpleName(item)) {
                throw ParseError(item.line, "expected a name in the set, found " + Describe(item));
            }
            if (!seen.insert(Lower(item.text)).second) {
                throw ParseError(item.line, "'" + item.text + "' appears twice in the set");
            }
            items.push_back(std::move(item.text));
            const Token separator = Take();
            if (separator.kind == Kind::RBracket) return items;
            if (separator.kind != Kind::Comma) {
                throw ParseError(separator.line, "expected ',' or ']' in the set, found " + Describe(separator));
            }
        }
    }

    Lexer lexer_;
    std::optional<Token> next_;
};

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool NameLess::operator()(std::string_view a, std::string_view b) const {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

Object Parse(std::string_view text) {
    CheckUtf8(text);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return Parser(text).ParseDocument();
}

}  // namespace layout

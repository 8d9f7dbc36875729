#pragma once
// Splits a description into tokens, one at a time, on demand. A name may be
// dotted ("Font.Name"); the parser decides where dotted names are allowed. A
// string token is a run of directly adjacent '...' and #nnn pieces, already
// decoded into UTF-8. Line ends are LF or CRLF, and each token carries the
// line it starts on. The text must have passed CheckUtf8. Every lexical error
// is a ParseError naming its line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Token.h"

namespace layout::detail {

class Lexer {
public:
    explicit Lexer(std::string_view text);

    // Returns the next token; at the end of the text, an End token on the
    // line of the text's last character, as often as asked.
    Token Next();

private:
    char Peek(std::size_t ahead = 0) const;
    static std::optional<Kind> SymbolKind(char c);
    [[noreturn]] void Fail(const std::string& what) const;

    Token LexNewline();
    Token LexName();
    Token LexNumber();
    Token LexString();
    void LexQuoted(std::string& out);
    void LexCharCode(std::string& out);
    [[noreturn]] void RejectCharacter() const;

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int lastLine_ = 1;
};

}  // namespace layout::detail

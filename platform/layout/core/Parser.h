#pragma once
// A recursive-descent parser over the lexer's tokens. The grammar is
// line-oriented: an object header, a property and an "end" each take one
// line, except that a string may continue onto later lines after a '+'.
// Spaces and tabs may appear between any two tokens, and blank lines anywhere
// a new line may start. The parser reads exactly one top-level object,
// rejects a property or a set element written twice, and limits how deep
// objects nest. Every error is a ParseError naming its line.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Lexer.h"
#include "Token.h"
#include "layout/Layout.h"

namespace layout::detail {

class Parser {
public:
    explicit Parser(std::string_view text) : lexer_(text) {}

    // Reads the single top-level object and checks that nothing follows it.
    Object ParseDocument();

private:
    const Token& Peek();
    Token Take();
    void SkipNewlines();
    [[noreturn]] static void RejectDerivedObject(const Token& keyword);
    std::string ExpectSimpleName(const std::string& what);
    void ExpectEndOfLine(const std::string& context);

    Object ParseObject(int depth);
    Property ParseProperty(std::unordered_map<std::string, int>& seen);
    Value ParseValue(const std::string& property);
    std::string ParseStringTail(std::string text);
    Set ParseSet();

    Lexer lexer_;
    std::optional<Token> next_;
};

}  // namespace layout::detail

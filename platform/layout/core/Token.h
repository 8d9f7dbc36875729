#pragma once
// The tokens the lexer hands the parser, and what the parser asks of them:
// whether one is a given keyword, whether a name is simple (undotted), and how
// one is described in an error message.

#include <cstdint>
#include <string>
#include <string_view>

namespace layout::detail {

enum class Kind { Name, Number, String, Equals, Colon, LBracket, RBracket, Comma, Plus, Newline, End };

struct Token {
    Kind kind = Kind::End;
    int line = 0;
    std::string text;  // a name as written, or a string's decoded contents
    std::int64_t number = 0;
};

// Describes a token for error messages, e.g. "name 'Top'" or "end of line".
std::string Describe(const Token& token);

// True for a name token that is the keyword in any letter case.
bool IsKeyword(const Token& token, std::string_view keyword);

// True for a name token without a '.'.
bool IsSimpleName(const Token& token);

}  // namespace layout::detail

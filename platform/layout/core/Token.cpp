/*
 * Answers the parser's three questions about a token: how to name it in an error message, whether
 * it is a given keyword in any ASCII case (through SameName), and whether a name is undotted.
 */
#include "Token.h"

#include "layout/Layout.h"

namespace layout::detail {

std::string Describe(const Token& token)
{
    switch (token.kind) {
    case Kind::Name:
        return "name '" + token.text + "'";
    case Kind::Number:
        // The value is shown in decimal however it was written, so $36 reads "number 54".
        return "number " + std::to_string(token.number);
    case Kind::String:
        return "string";
    case Kind::Equals:
        return "'='";
    case Kind::Colon:
        return "':'";
    case Kind::LBracket:
        return "'['";
    case Kind::RBracket:
        return "']'";
    case Kind::Comma:
        return "','";
    case Kind::Plus:
        return "'+'";
    case Kind::Newline:
        return "end of line";
    case Kind::End:
        break;
    }
    // End leaves the switch and gets its text here.
    return "end of text";
}

bool IsKeyword(const Token& token, std::string_view keyword)
{
    return token.kind == Kind::Name && SameName(token.text, keyword);
}

bool IsSimpleName(const Token& token)
{
    return token.kind == Kind::Name && token.text.find('.') == std::string::npos;
}

}  // namespace layout::detail

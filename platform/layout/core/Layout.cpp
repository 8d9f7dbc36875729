// The reader's entry: Parse checks that the whole text is UTF-8, drops a
// byte-order mark and hands the rest to the parser (Parser.h), which reads it
// through the lexer (Lexer.h). Names compare as Names.h says.

#include "layout/Layout.h"

#include "Parser.h"
#include "Utf8.h"

namespace layout {

ParseError::ParseError(int line, const std::string& what) : std::runtime_error(what), line_(line) {}

Object Parse(std::string_view text)
{
    detail::CheckUtf8(text);
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return detail::Parser(text).ParseDocument();
}

}  // namespace layout

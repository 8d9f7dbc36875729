#include "Parser.h"

#include <unordered_set>
#include <utility>

#include "Names.h"

namespace layout::detail {

namespace {

// Objects may nest this deep, the top-level object counting as depth 1. The
// parser recurses once per level, so the limit keeps hostile input from
// exhausting the stack.
constexpr int kMaxDepth = 64;

}  // namespace

Object Parser::ParseDocument()
{
    SkipNewlines();
    const Token& first = Peek();
    if (first.kind == Kind::End)
        throw ParseError(first.line, "the description is empty");
    if (IsKeyword(first, "inherited") || IsKeyword(first, "inline"))
        RejectDerivedObject(first);
    if (!IsKeyword(first, "object"))
        throw ParseError(first.line, "expected 'object', found " + Describe(first));
    Object root = ParseObject(1);

    SkipNewlines();
    const Token& rest = Peek();
    if (IsKeyword(rest, "object"))
        throw ParseError(rest.line, "only one top-level object is allowed");
    if (rest.kind != Kind::End) {
        throw ParseError(rest.line, "unexpected " + Describe(rest) + " after the end of the top-level object");
    }
    return root;
}

// The lookahead is filled only when asked for, so the tokenizer never runs
// ahead of the parser.
const Token& Parser::Peek()
{
    if (!next_)
        next_ = lexer_.Next();
    return *next_;
}

Token Parser::Take()
{
    Peek();
    Token token = std::move(*next_);
    next_.reset();
    return token;
}

void Parser::SkipNewlines()
{
    while (Peek().kind == Kind::Newline)
        Take();
}

void Parser::RejectDerivedObject(const Token& keyword)
{
    throw ParseError(keyword.line, "'" + Lower(keyword.text) + "' objects are not supported");
}

std::string Parser::ExpectSimpleName(const std::string& what)
{
    Token token = Take();
    if (!IsSimpleName(token))
        throw ParseError(token.line, "expected " + what + ", found " + Describe(token));
    return std::move(token.text);
}

void Parser::ExpectEndOfLine(const std::string& context)
{
    const Token token = Take();
    if (token.kind != Kind::Newline && token.kind != Kind::End) {
        throw ParseError(token.line, "unexpected " + Describe(token) + " " + context);
    }
}

// Reads an object from its "object" line to its "end" line. Property names
// seen on this object are kept, lower-cased, to catch one set twice.
Object Parser::ParseObject(int depth)
{
    const Token keyword = Take();
    if (depth > kMaxDepth) {
        throw ParseError(keyword.line, "objects are nested more than " + std::to_string(kMaxDepth) + " deep");
    }
    Object object;
    object.line = keyword.line;
    object.name = ExpectSimpleName("an object name after 'object'");
    const Token colon = Take();
    if (colon.kind != Kind::Colon) {
        throw ParseError(colon.line, "expected ':' after object name '" + object.name + "', found " + Describe(colon));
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

Property Parser::ParseProperty(std::unordered_map<std::string, int>& seen)
{
    const Token name = Take();
    if (Peek().kind != Kind::Equals) {
        // "inherited Foo: TBar" reads as a property named "inherited"
        // that lacks its '='; say what it really is.
        if (IsKeyword(name, "inherited") || IsKeyword(name, "inline"))
            RejectDerivedObject(name);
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

Value Parser::ParseValue(const std::string& property)
{
    Token token = Take();
    switch (token.kind) {
    case Kind::Number:
        return token.number;
    case Kind::String:
        return ParseStringTail(std::move(token.text));
    case Kind::LBracket:
        return ParseSet();
    case Kind::Name:
        if (IsSimpleName(token))
            return Identifier{std::move(token.text)};
        break;
    default:
        break;
    }
    throw ParseError(token.line, "expected a value for '" + property + "', found " + Describe(token));
}

// Joins the string pieces that follow a '+', which may end its line.
std::string Parser::ParseStringTail(std::string text)
{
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
Set Parser::ParseSet()
{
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
        if (separator.kind == Kind::RBracket)
            return items;
        if (separator.kind != Kind::Comma) {
            throw ParseError(separator.line, "expected ',' or ']' in the set, found " + Describe(separator));
        }
    }
}

}  // namespace layout::detail

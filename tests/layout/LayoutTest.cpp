// Tests for layout::Parse: the main window's real description, a table of
// values and trees it must read, and a table of descriptions it must reject
// with the right line.

#include "layout/Layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

namespace layout {

// Lets failure messages show identifiers inside values.
void PrintTo(const Identifier& identifier, std::ostream* out)
{
    *out << "Identifier{" << identifier.name << "}";
}

}  // namespace layout

namespace {

using layout::Identifier;
using layout::Object;
using layout::Set;
using layout::Value;
using namespace std::string_literals;

// The int64 bounds, which are the expected values for the largest and smallest literals the parser
// must accept in decimal and in hexadecimal.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Reads the whole file in binary mode, so CRLF ends and UTF-8 bytes reach the parser exactly as
// they are stored; a file that cannot be opened gives an empty string.
std::string ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    // This is EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // that return void, so the test goes on with an empty text.
    EXPECT_TRUE(in) << "cannot open " << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains `from` is never
    // matched again. Replacing "\n" with "\r\n" in "a\nb" finds index 1, gives "a\r\nb", resumes
    // at 3 and stops.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The same description written with CRLF line ends.
std::string WithCrlf(const std::string& text)
{
    // Every LF becomes CRLF. The texts given here have only LF ends, since a CR already before an
    // LF would be doubled.
    return ReplaceAll(text, "\n", "\r\n");
}

// Wraps property lines in an object opened on line 1, so the lines given
// start on line 2.
std::string InObject(const std::string& lines)
{
    return "object a: T\n" + lines + "end\n";
}

// Objects nested `depth` deep; the object at depth k opens on line k.
std::string Nested(int depth)
{
    // Nested(2) gives "object o1: T\nobject o2: T\nend\nend\n". All the headers come first and
    // then all the ends, so each object has one child and no properties.
    std::string text;
    for (int i = 1; i <= depth; ++i)
        text += "object o" + std::to_string(i) + ": T\n";
    for (int i = 1; i <= depth; ++i)
        text += "end\n";
    return text;
}

// The value of the named property; a missing property fails the test.
Value ValueOf(const Object& object, const std::string& name)
{
    for (const auto& property : object.properties) {
        if (property.name == name)
            return property.value;
    }
    // ADD_FAILURE records the failure and lets the test go on; the default Value gives the caller
    // something to compare.
    ADD_FAILURE() << "no property " << name << " on " << object.name;
    return Value{};
}

// Shows names, classes and lines of a tree, properties before children:
// "a:T@1(Left@2 b:U@3())".
std::string Outline(const Object& object)
{
    std::string out = object.name + ":" + object.className + "@" + std::to_string(object.line) + "(";
    // The separator starts empty and becomes a space after the first entry, so entries have no
    // leading space and an empty object shows as "()".
    const char* separator = "";
    for (const auto& property : object.properties) {
        out += separator + property.name + "@" + std::to_string(property.line);
        separator = " ";
    }
    // Children are listed after all the properties, whatever their order in the text.
    // NestedObjects relies on this: its outline lists Width@8 before b:TB@3.
    for (const auto& child : object.children) {
        out += separator + Outline(child);
        separator = " ";
    }
    return out + ")";
}

// Parses the main window's description from the path the build defines. It checks the header, the
// line of each property, one value of each kind, and both buttons.
TEST(LayoutMainWindow, ReadsTheRealDescription)
{
    const Object root = layout::Parse(ReadFile(LAYOUT_MAIN_WINDOW_PATH));

    EXPECT_EQ(root.name, "frmVorlask");
    EXPECT_EQ(root.className, "TfrmVorlask");
    EXPECT_EQ(root.line, 1);
    ASSERT_EQ(root.properties.size(), 14u);
    for (std::size_t i = 0; i < root.properties.size(); ++i) {
        EXPECT_EQ(root.properties[i].line, static_cast<int>(i) + 2) << root.properties[i].name;
    }
    EXPECT_EQ(root.properties.front().name, "Left");
    EXPECT_EQ(root.properties.back().name, "TextHeight");

    // Caption is a UTF-8 string, Left and Font.Height are integers (one of them negative),
    // Font.Style is an empty set, and Color, being a bare name, is an Identifier rather than a
    // string.
    EXPECT_EQ(ValueOf(root, "Caption"), Value{"动态连接库测试"s});
    EXPECT_EQ(ValueOf(root, "Left"), Value{std::int64_t{165}});
    EXPECT_EQ(ValueOf(root, "Font.Height"), Value{std::int64_t{-11}});
    EXPECT_EQ(ValueOf(root, "Font.Name"), Value{"MS Sans Serif"s});
    EXPECT_EQ(ValueOf(root, "Font.Style"), Value{Set{}});
    EXPECT_EQ(ValueOf(root, "Color"), Value{Identifier{"clBtnFace"}});

    ASSERT_EQ(root.children.size(), 2u);
    const Object& call = root.children[0];
    const Object& close = root.children[1];
    EXPECT_EQ(Outline(call),
              "btnVorlask:TButton@16(Left@17 Top@18 Width@19 Height@20 Caption@21 TabOrder@22 OnClick@23)");
    EXPECT_EQ(Outline(close),
              "btnClose:TButton@25(Left@26 Top@27 Width@28 Height@29 Caption@30 TabOrder@31 OnClick@32)");
    EXPECT_EQ(ValueOf(call, "Caption"), Value{"调用"s});
    EXPECT_EQ(ValueOf(call, "OnClick"), Value{Identifier{"btnVorlaskClick"}});
    EXPECT_EQ(ValueOf(close, "Caption"), Value{"关闭"s});
    EXPECT_EQ(ValueOf(close, "TabOrder"), Value{std::int64_t{1}});
}

// Cutting the real description anywhere before its final "end" must give a
// ParseError on a line that exists, including cuts inside a UTF-8 sequence.
TEST(LayoutMainWindow, RejectsEveryTruncation)
{
    const std::string text = ReadFile(LAYOUT_MAIN_WINDOW_PATH);
    // This is the offset just past the last "end". Every shorter prefix, from the empty text up,
    // must be rejected.
    const std::size_t complete = text.rfind("end") + 3;
    for (std::size_t length = 0; length < complete; ++length) {
        const std::string prefix = text.substr(0, length);
        // A prefix has one more line than it has newlines, so a prefix that stops just after a
        // newline counts the empty line after it. For example, "object a: T\n" counts 2.
        const int lines = 1 + static_cast<int>(std::count(prefix.begin(), prefix.end(), '\n'));
        try {
            layout::Parse(prefix);
            // This is reached only when Parse returned, which for a cut text means it was wrongly
            // accepted. Exceptions other than ParseError escape, and gtest reports them as
            // failures.
            ADD_FAILURE() << "accepted the first " << length << " bytes";
        } catch (const layout::ParseError& error) {
            // Only the range of the line is checked, because a cut can fall inside a token or a
            // UTF-8 sequence.
            EXPECT_GE(error.line(), 1) << length << " bytes: " << error.what();
            EXPECT_LE(error.line(), lines) << length << " bytes: " << error.what();
        }
    }
}

// A value case: the text written after "P = ", the Value Parse must give for it, and a name that
// becomes the test's name.
struct ValueCase {
    const char* name;
    std::string value;  // written after "P = "; may run onto further lines
    Value expected;
};

// Test lists show a case by its name rather than its bytes.
void PrintTo(const ValueCase& c, std::ostream* out)
{
    *out << c.name;
}

// The name lambda in the instantiation makes each case's name the test's name, so these names must
// be unique and made only of letters, digits and underscores.
class LayoutValue : public testing::TestWithParam<ValueCase> {};

// Each value is read with LF and with CRLF line ends, which must not change it.
TEST_P(LayoutValue, ReadsValue)
{
    const ValueCase& c = GetParam();
    const std::string text = InObject("  P = " + c.value + "\n");
    // Both variants must give the same value and line, so the CR of a CRLF must neither enter a
    // value nor change the line count.
    for (const std::string& variant : {text, WithCrlf(text)}) {
        SCOPED_TRACE(testing::PrintToString(variant));
        const Object root = layout::Parse(variant);
        ASSERT_EQ(root.properties.size(), 1u);
        EXPECT_EQ(root.properties[0].name, "P");
        EXPECT_EQ(root.properties[0].line, 2);
        EXPECT_EQ(root.properties[0].value, c.expected);
    }
}

// The expected values show the rules. $00FF00 is 65280, -$10 is -16, and -$8000000000000000 equals
// kMin, so with a minus sign hex reaches one past kMax, as decimal does. A #code is a Unicode code
// point written as UTF-8: #233 gives two bytes, #128512 gives four, #1114111 is the largest, and
// #0 keeps a NUL byte. A '+' at the end of a line joins the next string, even across a blank line.
// A keyword such as end is an Identifier when it stands as a value.
INSTANTIATE_TEST_SUITE_P(
    Values, LayoutValue,
    testing::Values(
        ValueCase{"Decimal", "42", std::int64_t{42}}, ValueCase{"Zero", "0", std::int64_t{0}},
        ValueCase{"Negative", "-11", std::int64_t{-11}}, ValueCase{"ExplicitPlus", "+7", std::int64_t{7}},
        ValueCase{"LargestInt64", "9223372036854775807", kMax},
        ValueCase{"SmallestInt64", "-9223372036854775808", kMin}, ValueCase{"Hex", "$00FF00", std::int64_t{0xFF00}},
        ValueCase{"HexLowerCase", "$ff", std::int64_t{255}}, ValueCase{"NegativeHex", "-$10", std::int64_t{-16}},
        ValueCase{"LargestHex", "$7FFFFFFFFFFFFFFF", kMax}, ValueCase{"SmallestHex", "-$8000000000000000", kMin},
        ValueCase{"String", "'MS Sans Serif'", "MS Sans Serif"s}, ValueCase{"EmptyString", "''", ""s},
        ValueCase{"DoubledQuote", "'it''s'", "it's"s}, ValueCase{"OnlyAQuote", "''''", "'"s},
        ValueCase{"RawUtf8", "'调用'", "调用"s},
        ValueCase{"GrammarCharactersInString", "'// {a} <b> (c) [d] = e: #1 + $2'", "// {a} <b> (c) [d] = e: #1 + $2"s},
        ValueCase{"CodesBetweenPieces", "'a'#13#10'b'", "a\r\nb"s}, ValueCase{"CodeAlone", "#65", "A"s},
        ValueCase{"CodeWithLeadingZeros", "#0065", "A"s}, ValueCase{"CodeZero", "#0", "\0"s},
        ValueCase{"TwoByteCode", "#233", "\xC3\xA9"s}, ValueCase{"ThreeByteCodes", "#21160#24577", "动态"s},
        ValueCase{"FourByteCode", "#128512", "\xF0\x9F\x98\x80"s},
        ValueCase{"LargestCode", "#1114111", "\xF4\x8F\xBF\xBF"s},
        ValueCase{"JoinedAcrossLines", "'first ' +\n    'second'", "first second"s},
        ValueCase{"JoinedOverThreeLines", "'a' +\n  #66 +\n  'c'#10", "aBc\n"s},
        ValueCase{"JoinedPastBlankLine", "'a' +\n\n  'b'", "ab"s}, ValueCase{"JoinedOnOneLine", "'a' + 'b'", "ab"s},
        ValueCase{"Identifier", "clBtnFace", Identifier{"clBtnFace"}}, ValueCase{"Boolean", "True", Identifier{"True"}},
        ValueCase{"KeywordAsIdentifier", "end", Identifier{"end"}}, ValueCase{"EmptySet", "[]", Set{}},
        ValueCase{"Set", "[fsBold, fsItalic]", Set{"fsBold", "fsItalic"}},
        ValueCase{"SetWithoutSpaces", "[akLeft,akTop,akRight]", Set{"akLeft", "akTop", "akRight"}},
        ValueCase{"SetWithTabs", "[\tfsBold\t ]", Set{"fsBold"}},
        ValueCase{"TrailingBlanks", "5 \t ", std::int64_t{5}}),
    [](const auto& info) { return std::string(info.param.name); });

// One whole description and the outline it must give. The outline is compared as text, so a wrong
// line, order or nesting shows up in a single message.
struct TreeCase {
    const char* name;
    std::string text;
    std::string outline;
};

void PrintTo(const TreeCase& c, std::ostream* out)
{
    *out << c.name;
}

class LayoutTree : public testing::TestWithParam<TreeCase> {};

TEST_P(LayoutTree, ReadsTree)
{
    const TreeCase& c = GetParam();
    // The text is parsed with LF ends and again with CRLF ends, and both must give an identical
    // outline, lines included.
    EXPECT_EQ(Outline(layout::Parse(c.text)), c.outline);
    EXPECT_EQ(Outline(layout::Parse(WithCrlf(c.text))), c.outline) << "with CRLF line ends";
}

INSTANTIATE_TEST_SUITE_P(
    Trees, LayoutTree,
    testing::Values(TreeCase{"EmptyObject", "object a: T\nend", "a:T@1()"},
                    TreeCase{"NestedObjects",
                             "object a: TA\n"
                             "  Left = 1\n"
                             "  object b: TB\n"
                             "    object c: TC\n"
                             "      Top = 2\n"
                             "    end\n"
                             "  end\n"
                             "  Width = 3\n"
                             "  object d: TD\n"
                             "  end\n"
                             "end\n",
                             "a:TA@1(Left@2 Width@8 b:TB@3(c:TC@4(Top@5)) d:TD@9())"},
                    TreeCase{"ByteOrderMark", "\xEF\xBB\xBFobject a: T\n  Left = 1\nend\n", "a:T@1(Left@2)"},
                    TreeCase{"BlankLinesAndTabs", "\n\n\tobject a : T\n\n \t Left\t=\t1 \n\n\tend\t\n\n\n",
                             "a:T@3(Left@5)"},
                    TreeCase{"NoSpaces", "object a:T\nLeft=1\nend", "a:T@1(Left@2)"},
                    TreeCase{"KeywordsIgnoreCase", "OBJECT a: T\n  Object b: U\n  END\nEnd\n", "a:T@1(b:U@2())"},
                    TreeCase{"DottedPropertyNames", "object a: T\n  Font.Name = 'x'\n  Font.Style = []\nend\n",
                             "a:T@1(Font.Name@2 Font.Style@3)"},
                    TreeCase{"PropertyNamedInherited", "object a: T\n  Inherited = True\nend\n", "a:T@1(Inherited@2)"},
                    TreeCase{"LinesAfterJoinedString", "object a: T\n  Caption = 'a' +\n    'b'\n  Left = 1\nend\n",
                             "a:T@1(Caption@2 Left@4)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutNesting, ReadsTheDeepestAllowedNesting)
{
    const Object root = layout::Parse(Nested(64));
    const Object* object = &root;
    // From the root at depth 1, this follows 63 single-child links to reach depth 64.
    for (int depth = 1; depth < 64; ++depth) {
        ASSERT_EQ(object->children.size(), 1u) << "at depth " << depth;
        object = &object->children[0];
    }
    EXPECT_EQ(object->name, "o64");
    EXPECT_EQ(object->line, 64);
    EXPECT_TRUE(object->children.empty());
}

// A description that Parse must reject, together with the exact line its ParseError must name and
// a piece of text its message must contain.
struct BadCase {
    const char* name;
    std::string text;
    // When the text ends inside something, the cases expect the line of its last character, so a
    // final newline adds no line. MissingEnd reports 2, not 3.
    int line;
    const char* message;  // a fragment of what()
};

void PrintTo(const BadCase& c, std::ostream* out)
{
    *out << c.name;
}

class LayoutRejects : public testing::TestWithParam<BadCase> {};

TEST_P(LayoutRejects, NamesLineAndProblem)
{
    const BadCase& c = GetParam();
    try {
        layout::Parse(c.text);
        // FAIL stops the test when Parse accepts the text. The line is checked exactly, but the
        // message only by substring, so the wording around the fragment can change.
        FAIL() << "accepted " << testing::PrintToString(c.text);
    } catch (const layout::ParseError& error) {
        EXPECT_EQ(error.line(), c.line) << error.what();
        EXPECT_THAT(error.what(), testing::HasSubstr(c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LayoutRejects,
    testing::Values(
        // The outline of the description.
        BadCase{"EmptyText", "", 1, "the description is empty"},
        BadCase{"OnlyBlankLines", "\n\n  \n", 3, "the description is empty"},
        BadCase{"OnlyByteOrderMark", "\xEF\xBB\xBF", 1, "the description is empty"},
        BadCase{"PropertyBeforeObject", "Left = 1\nobject a: T\nend\n", 1, "expected 'object', found name 'Left'"},
        BadCase{"EndBeforeObject", "end\n", 1, "expected 'object'"},
        BadCase{"SecondTopLevelObject", "object a: T\nend\nobject b: T\nend\n", 3, "only one top-level object"},
        BadCase{"TextAfterEnd", "object a: T\nend\n\nLeft = 1\n", 4, "after the end of the top-level object"},
        BadCase{"MissingEnd", "object a: T\n  Left = 1\n", 2,
                "missing 'end': the text ended inside object 'a' opened on line 1"},
        BadCase{"MissingInnerEnd", "object a: T\n  object b: U\n", 2, "object 'b' opened on line 2"},
        BadCase{"MissingOuterEnd", "object a: T\n  object b: U\n  end\n\n", 4, "object 'a' opened on line 1"},
        BadCase{"MissingObjectName", "object : T\nend\n", 1, "expected an object name after 'object', found ':'"},
        BadCase{"MissingColon", "object a T\nend\n", 1, "expected ':' after object name 'a'"},
        BadCase{"MissingClassName", "object a:\nend\n", 1, "expected a class name after ':', found end of line"},
        BadCase{"DottedClassName", "object a: T.U\nend\n", 1, "expected a class name"},
        BadCase{"TextAfterClassName", "object a: T U\nend\n", 1, "after class name 'T'"},
        BadCase{"TextAfterEndKeyword", InObject("  object b: U\n  end b\n"), 3, "after 'end'"},
        BadCase{"NonAsciiName", "object \xC3\xA4: T\nend\n", 1, "unexpected character U+00E4"},
        BadCase{"InheritedObject", "inherited frmA: TfrmA\nend\n", 1, "'inherited' objects are not supported"},
        BadCase{"InlineObject", InObject("  inline fr: TFrame\n  end\n"), 2, "'inline' objects are not supported"},
        BadCase{"NestedTooDeep", Nested(65), 65, "nested more than 64 deep"},
        // Properties.
        BadCase{"MissingEquals", InObject("  Caption 'x'\n"), 2, "expected '=' after property name 'Caption'"},
        BadCase{"MissingValue", InObject("  Left =\n  Top = 1\n"), 2, "expected a value for 'Left', found end of line"},
        BadCase{"SecondValue", InObject("  Left = 1 2\n"), 2, "unexpected number 2 after the value of 'Left'"},
        BadCase{"TwoPropertiesOnALine", InObject("  Left = 1 Top = 2\n"), 2, "unexpected name 'Top'"},
        BadCase{"DanglingDot", InObject("  Font. = 1\n"), 2, "expected a name after '.'"},
        BadCase{"DottedIdentifierValue", InObject("  PopupMenu = frm.pm\n"), 2, "expected a value for 'PopupMenu'"},
        BadCase{"SetTwice", InObject("  Left = 1\n  Top = 2\n  Left = 3\n"), 4,
                "property 'Left' is set twice (first on line 2)"},
        BadCase{"SetTwiceInOtherCase", InObject("  Caption = 'a'\n  caption = 'b'\n"), 3, "set twice"},
        BadCase{"SetTwiceWithCrlf", WithCrlf(InObject("  Left = 1\n\n  Left = 2\n")), 4, "set twice"},
        // Unsupported constructs.
        BadCase{"CommentLine", InObject("  // note\n"), 2, "comments ('//') are not supported"},
        BadCase{"CommentAfterValue", InObject("  Left = 1 // note\n"), 2, "comments"},
        BadCase{"Float", InObject("  Left = 1.5\n"), 2, "floating-point numbers are not supported"},
        BadCase{"Exponent", InObject("  Left = 1e5\n"), 2, "invalid number"},
        BadCase{"BadHexDigit", InObject("  Color = $FFG\n"), 2, "invalid number"},
        BadCase{"BinaryData", InObject("  Picture.Data = {0A0B}\n"), 2, "binary data"},
        BadCase{"Collection", InObject("  Items = <>\n"), 2, "collections"},
        BadCase{"List", InObject("  Lines.Strings = ('a')\n"), 2, "lists"},
        // Numbers.
        BadCase{"AboveInt64", InObject("  Left = 9223372036854775808\n"), 2, "out of range"},
        BadCase{"BelowInt64", InObject("  Left = -9223372036854775809\n"), 2, "out of range"},
        BadCase{"HexAboveInt64", InObject("  Left = $8000000000000000\n"), 2, "out of range"},
        BadCase{"HexAboveUint64", InObject("  Left = -$10000000000000000\n"), 2, "out of range"},
        BadCase{"SignWithoutDigits", InObject("  Left = -x\n"), 2, "expected a number after '-'"},
        BadCase{"DollarWithoutDigits", InObject("  Left = $\n"), 2, "expected hexadecimal digits after '$'"},
        // Strings.
        BadCase{"UnterminatedString", InObject("  Left = 1\n  Caption = 'abc\n"), 3, "unterminated string"},
        BadCase{"UnterminatedAtEndOfText", "object a: T\n  Caption = 'abc", 2, "unterminated string"},
        BadCase{"UnterminatedBeforeCrlf", WithCrlf(InObject("  Caption = 'abc\n  x'\n")), 2, "unterminated string"},
        BadCase{"PiecesWithSpaceBetween", InObject("  Caption = 'a' 'b'\n"), 2,
                "unexpected string after the value of 'Caption'"},
        BadCase{"PiecesOnTwoLinesWithoutPlus", InObject("  Caption = 'a'\n    'b'\n"), 3,
                "expected a property, 'object' or 'end', found string"},
        BadCase{"PlusBeforeProperty", InObject("  Caption = 'a' +\n  Left = 1\n"), 3,
                "expected a string after '+', found name 'Left'"},
        BadCase{"PlusAtEndOfText", "object a: T\n  Caption = 'a' +\n", 2,
                "expected a string after '+', found end of text"},
        BadCase{"PlusAfterNumber", InObject("  Left = 1 +\n  2\n"), 2, "unexpected '+' after the value of 'Left'"},
        BadCase{"CodeWithoutDigits", InObject("  Caption = #\n"), 2, "expected a decimal character code after '#'"},
        BadCase{"HexCode", InObject("  Caption = #$41\n"), 2, "expected a decimal character code"},
        BadCase{"CodeAboveUnicode", InObject("  Caption = #1114112\n"), 2, "above 1114111"},
        BadCase{"HugeCode", InObject("  Caption = 'a'#99999999999999999999\n"), 2, "above 1114111"},
        BadCase{"SurrogateCode", InObject("  Caption = #55296\n"), 2, "surrogate"},
        // Sets.
        BadCase{"UnclosedSet", InObject("  Font.Style = [fsBold\n  ]\n"), 2,
                "expected ',' or ']' in the set, found end of line"},
        BadCase{"TrailingCommaInSet", InObject("  Font.Style = [fsBold,]\n"), 2,
                "expected a name in the set, found ']'"},
        BadCase{"NumberInSet", InObject("  Font.Style = [1]\n"), 2, "expected a name in the set"},
        BadCase{"RepeatedSetElement", InObject("  Font.Style = [fsBold, fsbold]\n"), 2,
                "'fsbold' appears twice in the set"},
        // Characters and encoding.
        BadCase{"LoneCarriageReturn", "object a: T\r  Left = 1\nend\n", 1,
                "carriage return not followed by a line feed"},
        BadCase{"ControlCharacter", InObject("  Left = \x01\n"), 2, "unexpected character U+0001"},
        BadCase{"NulAfterValue", InObject("  Left = 1\0\n"s), 2, "unexpected character U+0000"},
        BadCase{"ByteOrderMarkInside", "object a: T\n\xEF\xBB\xBF  Left = 1\nend\n", 2, "unexpected character U+FEFF"},
        BadCase{"InvalidUtf8InString", InObject("  Left = 1\n  Caption = '\xC3\x28'\n"), 3, "invalid UTF-8"},
        BadCase{"StrayContinuationByte", InObject("  Caption = '\x80'\n"), 2, "invalid UTF-8"},
        BadCase{"OverlongUtf8", InObject("  Caption = '\xC0\xAF'\n"), 2, "invalid UTF-8"},
        BadCase{"OverlongThreeByteUtf8", InObject("  Caption = '\xE0\x80\xAF'\n"), 2, "invalid UTF-8"},
        BadCase{"EncodedSurrogate", InObject("  Caption = '\xED\xA0\x80'\n"), 2, "invalid UTF-8"},
        BadCase{"EncodedAboveUnicode", InObject("  Caption = '\xF4\x90\x80\x80'\n"), 2, "invalid UTF-8"},
        BadCase{"TruncatedUtf8AtEnd", "object a: T\nend\n\xE4\xBD", 3, "invalid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

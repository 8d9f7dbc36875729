// Fuzzes layout::Parse with arbitrary bytes.
//
// The reader may reject any text, but only with a ParseError that names a line
// the text has. A tree it accepts must keep the grammar's rules (names, depth,
// lines in order, UTF-8 strings, no property set twice) and must read back the
// same after being written out again. Neither outcome may change when the line
// ends become CRLF or a byte-order mark is put in front.

#include "Utf8Check.h"
#include "layout/Layout.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace {

using layout::Object;
using layout::Value;

// The root is checked at depth 1, so an accepted tree may have at most 64 levels, the root
// included; an object on a 65th level fails.
constexpr int kMaxDepth = 64;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The input of the current run, shown with every failed check.
std::string_view g_input;

// Prints the reason with the whole run's input, escaped and cut after 4096 bytes, then aborts so
// that the fuzzer records the input as a crash.
[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz_layout: %s\ninput: \"%s\"\n", what.c_str(), fuzz::Escaped(g_input, 4096).c_str());
    std::abort();
}

// Folds ASCII letters only, leaving every other byte as it is, so that names differing only in
// case count as duplicates.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A letter or underscore, then letters, digits or underscores. The empty string is rejected, and
// so is any byte outside ASCII.
bool IsSimpleName(std::string_view s)
{
    auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto rest = [&start](char c) { return start(c) || (c >= '0' && c <= '9'); };
    return !s.empty() && start(s[0]) && std::all_of(s.begin() + 1, s.end(), rest);
}

// A property name: simple names joined by single dots.
bool IsDottedName(std::string_view s)
{
    // Checks each piece up to the next dot; substr with npos takes the rest. "a.b" passes, while
    // "a..b", ".a" and "a." fail on an empty piece.
    for (;;) {
        const std::size_t dot = s.find('.');
        if (!IsSimpleName(s.substr(0, dot)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        s.remove_prefix(dot + 1);
    }
}

// One more than the count of line feeds, so empty text has one line and "a\n" has two. Error and
// object lines are bounded by this.
int CountLines(std::string_view text)
{
    return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Strings must be well-formed UTF-8, identifiers simple names, and sets simple names with no two
// equal ignoring case. Other values are not checked.
void CheckValue(const Value& value, const std::string& property)
{
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (!fuzz::IsWellFormedUtf8(*s))
            Fail("the value of '" + property + "' is not valid UTF-8");
    } else if (const auto* identifier = std::get_if<layout::Identifier>(&value)) {
        if (!IsSimpleName(identifier->name))
            Fail("bad identifier value of '" + property + "'");
    } else if (const auto* set = std::get_if<layout::Set>(&value)) {
        std::set<std::string> seen;
        for (const std::string& item : *set) {
            if (!IsSimpleName(item))
                Fail("bad set element in '" + property + "'");
            if (!seen.insert(Lower(item)).second)
                Fail("set '" + property + "' holds '" + item + "' twice");
        }
    }
}

// Checks one object and its subtree, and returns the highest line used in it.
// Properties, and likewise children, come in the order written, so their
// lines rise; a child starts below everything its previous sibling holds.
int CheckObject(const Object& object, int depth, int lines)
{
    if (depth > kMaxDepth)
        Fail("an object is nested deeper than " + std::to_string(kMaxDepth));
    if (object.line < 1 || object.line > lines)
        Fail("object '" + object.name + "' has line " + std::to_string(object.line));
    if (!IsSimpleName(object.name) || !IsSimpleName(object.className))
        Fail("bad object or class name");

    // highest follows the largest line in the subtree, for the caller's sibling check. previous
    // starts at the object's own line, so its first property must come on a later line.
    int highest = object.line;
    int previous = object.line;
    std::set<std::string> seen;
    for (const auto& property : object.properties) {
        // Strictly rising lines: two properties on one line fail, as does one on the object's own
        // line.
        if (property.line <= previous || property.line > lines) {
            Fail("property '" + property.name + "' has line " + std::to_string(property.line));
        }
        previous = property.line;
        highest = std::max(highest, property.line);
        if (!IsDottedName(property.name))
            Fail("bad property name '" + property.name + "'");
        // Lowered before insertion, so "Width" after "width" counts as set twice.
        if (!seen.insert(Lower(property.name)).second)
            Fail("property '" + property.name + "' is set twice");
        CheckValue(property.value, property.name);
    }
    previous = object.line;
    for (const auto& child : object.children) {
        if (child.line <= previous)
            Fail("child '" + child.name + "' does not start below its previous sibling");
        previous = CheckObject(child, depth + 1, lines);
        highest = std::max(highest, previous);
    }
    return highest;
}

// Empty gives ''. Control bytes leave the quotes as #n codes, and quotes inside are doubled. For
// example, "it's\tx" gives 'it''s'#9'x'. Bytes from 0x80 stay inside the quotes unchanged.
void WriteString(std::string& out, const std::string& s)
{
    if (s.empty()) {
        out += "''";
        return;
    }
    bool quoted = false;
    for (const char c : s) {
        // Control characters go out as #nnn codes, the rest inside quotes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            if (quoted)
                out += '\'';
            quoted = false;
            out += '#' + std::to_string(byte);
            continue;
        }
        if (!quoted)
            out += '\'';
        quoted = true;
        out += c;
        if (c == '\'')
            out += '\'';
    }
    if (quoted)
        out += '\'';
}

void WriteValue(std::string& out, const Value& value)
{
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // Integers go out in decimal, strings through WriteString and identifiers bare. Any
            // other alternative is written as a bracketed, comma-separated set.
            if constexpr (std::is_same_v<T, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                WriteString(out, v);
            } else if constexpr (std::is_same_v<T, layout::Identifier>) {
                out += v.name;
            } else {
                out += '[';
                for (std::size_t i = 0; i < v.size(); ++i)
                    out += (i ? ", " : "") + v[i];
                out += ']';
            }
        },
        value);
}

// Writes a tree out as a description, properties before children.
void WriteObject(std::string& out, const Object& object, int depth)
{
    // Two spaces per level, with properties one level deeper than their object's header. The line
    // numbers of this text differ from the input's, which is why the read-back ignores lines.
    const std::string indent(2 * static_cast<std::size_t>(depth), ' ');
    out += indent + "object " + object.name + ": " + object.className + "\n";
    for (const auto& property : object.properties) {
        out += indent + "  " + property.name + " = ";
        WriteValue(out, property.value);
        out += '\n';
    }
    for (const auto& child : object.children)
        WriteObject(out, child, depth + 1);
    out += indent + "end\n";
}

// Compares names, classes, properties in order with their values, and children recursively. Names
// are compared exactly, not ignoring case. Lines are compared only when asked.
bool SameTree(const Object& a, const Object& b, bool compareLines)
{
    if (a.name != b.name || a.className != b.className)
        return false;
    if (compareLines && a.line != b.line)
        return false;
    if (a.properties.size() != b.properties.size() || a.children.size() != b.children.size())
        return false;
    for (std::size_t i = 0; i < a.properties.size(); ++i) {
        const auto& p = a.properties[i];
        const auto& q = b.properties[i];
        if (p.name != q.name || p.value != q.value || (compareLines && p.line != q.line))
            return false;
    }
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!SameTree(a.children[i], b.children[i], compareLines))
            return false;
    }
    return true;
}

// object is set when the text is accepted; errorLine and message are set only from a ParseError.
struct Outcome {
    std::optional<Object> object;
    int errorLine = 0;
    std::string message;
};

// Parses `text`. Any exception but a ParseError ends the run.
Outcome Run(std::string_view text)
{
    Outcome outcome;
    try {
        outcome.object = layout::Parse(text);
    } catch (const layout::ParseError& error) {
        outcome.errorLine = error.line();
        outcome.message = error.what();
    } catch (const std::exception& error) {
        Fail(std::string("layout::Parse threw something other than a ParseError: ") + error.what());
    } catch (...) {
        Fail("layout::Parse threw something that is not a std::exception");
    }
    return outcome;
}

// Both runs must agree on acceptance. When the text is accepted, the trees must match lines
// included, since neither variant moves a line; when it is rejected, the error line and message
// must be identical.
void CheckSameOutcome(const Outcome& a, const Outcome& b, const char* variant)
{
    if (a.object.has_value() != b.object.has_value()) {
        Fail(std::string("the text ") + (a.object ? "is accepted" : "is rejected (" + a.message + ")") + " but " +
             variant + " is " + (b.object ? "accepted" : "rejected (" + b.message + ")"));
    }
    if (a.object && !SameTree(*a.object, *b.object, true))
        Fail(std::string(variant) + " reads as another tree");
    if (!a.object && (a.errorLine != b.errorLine || a.message != b.message)) {
        Fail("line " + std::to_string(a.errorLine) + ": " + a.message + "; but " + variant + ": line " +
             std::to_string(b.errorLine) + ": " + b.message);
    }
}

// Puts a carriage return before each line feed. It is only called on text without carriage
// returns, so no "\r\r\n" can arise.
std::string WithCrlf(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Set before any Run, so that every Fail, including those inside Run, shows this input.
    g_input = text;
    const int lines = CountLines(text);

    const Outcome outcome = Run(text);
    if (outcome.object) {
        // The root is depth 1, matching kMaxDepth's bound.
        CheckObject(*outcome.object, 1, lines);
        std::string written;
        WriteObject(written, *outcome.object, 0);
        // The written text must parse again. Rejection means the writer produced text the reader
        // refuses.
        const Outcome again = Run(written);
        if (!again.object)
            Fail("the tree written out is rejected: line " + std::to_string(again.errorLine) + ": " + again.message +
                 "\nwritten: \"" + fuzz::Escaped(written, 4096) + "\"");
        // Lines are ignored here, as the writer lays out lines of its own.
        if (!SameTree(*outcome.object, *again.object, false))
            Fail("the tree written out reads back differently");
    } else {
        // The reported line must be one the text has, from 1 to its line count.
        if (outcome.errorLine < 1 || outcome.errorLine > lines) {
            Fail("error on line " + std::to_string(outcome.errorLine) + " of " + std::to_string(lines) + ": " +
                 outcome.message);
        }
        if (outcome.message.empty() || !fuzz::IsWellFormedUtf8(outcome.message)) {
            Fail("bad error message \"" + fuzz::Escaped(outcome.message) + "\"");
        }
    }

    // A line feed and a CRLF end a line alike, so the variant must read the
    // same wherever the text has no carriage return to begin with.
    if (text.find('\r') == std::string_view::npos && text.find('\n') != std::string_view::npos) {
        CheckSameOutcome(outcome, Run(WithCrlf(text)), "the text with CRLF line ends");
    }
    // This also runs for empty input and for input without line feeds, unlike the CRLF check.
    if (!text.starts_with(kByteOrderMark)) {
        CheckSameOutcome(outcome, Run(std::string(kByteOrderMark) + std::string(text)),
                         "the text after a byte-order mark");
    }
    return 0;
}

#pragma once
// Reads a window's layout description: UTF-8 text in the classic form style.
//
//   object frmMain: TfrmMain
//     Caption = 'Main window'        (strings: '...' with '' for a quote,
//     Font.Height = -11               #nnnn for a code point, joined with +)
//     Color = clBtnFace              (identifiers, True and False included)
//     Font.Style = []                (sets of identifiers)
//     object btnOk: TButton
//       Left = $36                   (integers, decimal or $hex, signed)
//     end
//   end
//
// The reader knows the grammar only; what the classes and properties mean is the
// forms layer's business. Every error names the line it was found on. Names
// (keywords, object, class and property names, identifiers and set elements)
// are kept as written and compare without regard to ASCII case, with SameName
// or NameLess; strings compare exactly. The code is standard C++ alone.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace layout {

struct Identifier {
    std::string name;
    bool operator==(const Identifier&) const = default;
};
using Set = std::vector<std::string>;
using Value = std::variant<std::int64_t, std::string, Identifier, Set>;

struct Property {
    std::string name;  // dotted for nested properties: "Font.Name"
    Value value;
    int line = 0;
};

struct Object {
    std::string name;
    std::string className;
    int line = 0;
    std::vector<Property> properties;  // in the order written
    std::vector<Object> children;      // in the order written
};

// A description that does not follow the grammar. what() says what is wrong,
// without the line, which line() gives.
class ParseError : public std::runtime_error {
public:
    ParseError(int line, const std::string& what);
    int line() const { return line_; }

private:
    int line_;
};

// True when two names of the format are the same name: equal but for the case
// of ASCII letters ("Left" and "LEFT"); other bytes compare exactly.
bool SameName(std::string_view a, std::string_view b);

// Orders names as SameName compares them, for maps and sets keyed by name; it
// takes string views, so lookups need no copy.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// Reads exactly one top-level object; anything but blank lines after its "end"
// is an error.
Object Parse(std::string_view text);

}  // namespace layout

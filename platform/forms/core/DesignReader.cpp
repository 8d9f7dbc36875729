/*
 * Turns the properties of layout objects into a form's or a button's design. Each property name is
 * first checked against the names its class allows, then a setter from one shared table checks the
 * value and stores it in a ComponentSpec. The form's spec is scaled from its own PixelsPerInch to
 * 96 and copied into a FormDesign. A button's spec is scaled by the form's resolution, which the
 * caller passes in. Every mistake is thrown as a DesignError through Fail, carrying the line of
 * the offending property or object.
 */
#include "DesignReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace {

using forms::DesignError;
using layout::Property;

[[noreturn]] void Fail(int line, std::string detail)
{
    throw DesignError{line, std::move(detail)};
}

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// Everything a layout can say about one component, as written: places and
// sizes at the design resolution, the font's height as the layout gives it.
struct ComponentSpec {
    forms::Bounds bounds;
    std::string caption;
    // Stays empty unless a TabOrder property is read, and is passed on to the button's design as
    // it is.
    std::optional<int> tabOrder;
    std::string onClick;
    // The line of the OnClick property, passed on with the handler's name; it stays 0 when there
    // is none.
    int onClickLine = 0;
    forms::Colour colour = forms::SystemColour::ButtonFace;
    forms::FontDesign font;
    int fontHeight = -11;  // negative: the character height in pixels
    forms::Placement placement = forms::Placement::Designed;
    // Defaults to 96, so a layout that gives no PixelsPerInch keeps its places and sizes as
    // written.
    int pixelsPerInch = 96;
};

// Both bounds are inclusive. A string, name or set fails as "needs a number" before the range is
// checked.
std::int64_t Integer(const Property& p, std::int64_t low, std::int64_t high)
{
    const auto* value = std::get_if<std::int64_t>(&p.value);
    if (value == nullptr)
        Fail(p.line, p.name + " needs a number");
    if (*value < low || *value > high)
        Fail(p.line, p.name + " is out of range");
    return *value;
}

// The upper bound of INT_MAX makes the narrowing cast exact. Callers pass 0 for sizes and tab
// orders and 1 for the resolution.
int Int(const Property& p, int low = std::numeric_limits<int>::min())
{
    return int(Integer(p, low, std::numeric_limits<int>::max()));
}

// The reference points into `p`, so it is valid only as long as the property is.
const std::string& String(const Property& p)
{
    const auto* value = std::get_if<std::string>(&p.value);
    if (value == nullptr)
        Fail(p.line, p.name + " needs a string");
    return *value;
}

const std::string& Name(const Property& p)
{
    const auto* value = std::get_if<layout::Identifier>(&p.value);
    if (value == nullptr)
        Fail(p.line, p.name + " needs a name");
    return value->name;
}

// Lookups go through layout::NameLess, which is how identifier values and property names match in
// any letter case.
template <class T>
using ByName = std::map<std::string_view, T, layout::NameLess>;

// Name(p) fails first when the value is not an identifier. An unknown identifier fails naming both
// the value and the property.
template <class T>
T OneOf(const Property& p, const ByName<T>& choices)
{
    const auto found = choices.find(Name(p));
    if (found == choices.end())
        Fail(p.line, "unknown value " + Quoted(Name(p)) + " for " + p.name);
    return found->second;
}

forms::Colour ColourOf(const Property& p)
{
    // A number is read as $00BBGGRR, with its low byte becoming the first Rgb member: 0x123456
    // gives Rgb{0x56, 0x34, 0x12}.
    if (std::holds_alternative<std::int64_t>(p.value)) {
        const auto bgr = Integer(p, 0, 0xFFFFFF);  // stored as $00BBGGRR
        return forms::Rgb{std::uint8_t(bgr & 0xFF), std::uint8_t((bgr >> 8) & 0xFF), std::uint8_t(bgr >> 16)};
    }
    using forms::SystemColour;
    // Otherwise the value must be one of these names; a string or set fails inside OneOf.
    static const ByName<forms::Colour> named{
        {"clBtnFace", SystemColour::ButtonFace}, {"clBtnText", SystemColour::ButtonText},
        {"clWindow", SystemColour::Window},      {"clWindowText", SystemColour::WindowText},
        {"clBlack", forms::Rgb{0, 0, 0}},        {"clWhite", forms::Rgb{255, 255, 255}},
    };
    return OneOf(p, named);
}

// All four styles are reset before the set is read, so the property replaces earlier styles rather
// than adding to them. An empty set gives normal weight with no styles, and repeated entries
// change nothing.
void FontStyle(forms::FontDesign& font, const Property& p)
{
    const auto* styles = std::get_if<layout::Set>(&p.value);
    if (styles == nullptr)
        Fail(p.line, p.name + " needs a set");
    font.weight = forms::FontWeight::Normal;
    font.italic = font.underline = font.strikeOut = false;
    for (const std::string& style : *styles) {
        if (layout::SameName(style, "fsBold"))
            font.weight = forms::FontWeight::Bold;
        else if (layout::SameName(style, "fsItalic"))
            font.italic = true;
        else if (layout::SameName(style, "fsUnderline"))
            font.underline = true;
        else if (layout::SameName(style, "fsStrikeOut"))
            font.strikeOut = true;
        else
            Fail(p.line, "unknown font style " + Quoted(style));
    }
}

using Setter = void (*)(ComponentSpec&, const Property&);

// Built once, on first use. ReadProperties looks a name up here only after it passes the class's
// allowed set, and every name in both sets has an entry.
const ByName<Setter>& Setters()
{
    static const ByName<Setter> setters{
        {"Left", [](ComponentSpec& s, const Property& p) { s.bounds.left = Int(p); }},
        {"Top", [](ComponentSpec& s, const Property& p) { s.bounds.top = Int(p); }},
        {"Width", [](ComponentSpec& s, const Property& p) { s.bounds.width = Int(p, 0); }},
        {"Height", [](ComponentSpec& s, const Property& p) { s.bounds.height = Int(p, 0); }},
        {"Caption", [](ComponentSpec& s, const Property& p) { s.caption = String(p); }},
        {"TabOrder", [](ComponentSpec& s, const Property& p) { s.tabOrder = Int(p, 0); }},
        {"OnClick",
         [](ComponentSpec& s, const Property& p) {
             // The handler is given as an identifier, not a string.
             s.onClick = Name(p);
             s.onClickLine = p.line;
         }},
        {"Color", [](ComponentSpec& s, const Property& p) { s.colour = ColourOf(p); }},
        {"Font.Charset",
         [](ComponentSpec&, const Property& p) {
             // Fonts are picked by the backend's font matching, character by
             // character; the character set is checked and has no further effect.
             static const ByName<int> charsets{{"DEFAULT_CHARSET", 1}, {"ANSI_CHARSET", 0}, {"GB2312_CHARSET", 134}};
             OneOf(p, charsets);
         }},
        {"Font.Color", [](ComponentSpec& s, const Property& p) { s.font.colour = ColourOf(p); }},
        {"Font.Height", [](ComponentSpec& s, const Property& p) { s.fontHeight = int(Integer(p, -1000, 1000)); }},
        {"Font.Name", [](ComponentSpec& s, const Property& p) { s.font.name = String(p); }},
        {"Font.Style", [](ComponentSpec& s, const Property& p) { FontStyle(s.font, p); }},
        {"Position",
         [](ComponentSpec& s, const Property& p) {
             static const ByName<forms::Placement> placements{{"poDesigned", forms::Placement::Designed},
                                                              {"poScreenCenter", forms::Placement::ScreenCenter}};
             s.placement = OneOf(p, placements);
         }},
        {"PixelsPerInch", [](ComponentSpec& s, const Property& p) { s.pixelsPerInch = Int(p, 1); }},
        // The height of a line of the form's font at design time; checked, and
        // the backend measures the font itself.
        {"TextHeight", [](ComponentSpec&, const Property& p) { Int(p, 0); }},
    };
    return setters;
}

using Names = std::set<std::string_view, layout::NameLess>;

// Any name added here or to kButtonProperties also needs a key in Setters(), because
// ReadProperties dereferences the find result unchecked.
const Names kFormProperties{"Left",       "Top",          "Width",         "Height",      "Caption",
                            "Color",      "Font.Charset", "Font.Color",    "Font.Height", "Font.Name",
                            "Font.Style", "Position",     "PixelsPerInch", "TextHeight"};
// Colour and font properties are not accepted on a button; they fail as unknown properties.
const Names kButtonProperties{"Left", "Top", "Width", "Height", "Caption", "TabOrder", "OnClick"};

// Properties are applied in the order written, so the last value of a repeated property wins. An
// unknown name fails before its value is looked at.
ComponentSpec ReadProperties(const layout::Object& object, const Names& known)
{
    ComponentSpec spec;
    for (const Property& p : object.properties) {
        if (!known.contains(p.name))
            Fail(p.line, "unknown property " + Quoted(p.name) + " of " + object.className);
        Setters().find(p.name)->second(spec, p);
    }
    return spec;
}

// Places and sizes are designed at PixelsPerInch; the design holds them at 96.
int Scaled(int value, int pixelsPerInch)
{
    // Rounds to the nearest integer, halves away from zero. At 120 ppi, 100 becomes 80 and 13
    // becomes lround(10.4), which is 10. pixelsPerInch is at least 1, so the division never sees
    // 0.
    return int(std::lround(value * (96.0 / pixelsPerInch)));
}

forms::Bounds Scaled(const forms::Bounds& b, int pixelsPerInch)
{
    return {Scaled(b.left, pixelsPerInch), Scaled(b.top, pixelsPerInch), Scaled(b.width, pixelsPerInch),
            Scaled(b.height, pixelsPerInch)};
}

}  // namespace

// The root's children are not read here.
forms::FormDesign forms::ReadFormDesign(const layout::Object& root)
{
    ComponentSpec spec = ReadProperties(root, kFormProperties);
    FormDesign design;
    design.bounds = Scaled(spec.bounds, spec.pixelsPerInch);
    design.caption = std::move(spec.caption);
    design.colour = spec.colour;
    design.font = std::move(spec.font);
    // A height of 0 is taken as 11. The sign is dropped, the value is scaled and it is kept at 1
    // or more: -16 at 120 ppi gives lround(12.8), which is 13, and 1 at 1000 ppi rounds to 0 and
    // becomes 1.
    design.font.pixelSize =
        std::max(1, Scaled(std::abs(spec.fontHeight != 0 ? spec.fontHeight : 11), spec.pixelsPerInch));
    design.placement = spec.placement;
    // Kept unscaled, as the layout wrote it.
    design.pixelsPerInch = spec.pixelsPerInch;
    return design;
}

// The class name is compared in any letter case. Any child fails at the first child's line, before
// the button's own properties are read.
forms::ButtonDesign forms::ReadButtonDesign(const layout::Object& object, int pixelsPerInch)
{
    if (!layout::SameName(object.className, "TButton"))
        Fail(object.line, "unknown class " + Quoted(object.className));
    if (!object.children.empty())
        Fail(object.children.front().line, "a TButton cannot hold other components");
    ComponentSpec spec = ReadProperties(object, kButtonProperties);
    return {Scaled(spec.bounds, pixelsPerInch), std::move(spec.caption), spec.tabOrder, std::move(spec.onClick),
            spec.onClickLine};
}

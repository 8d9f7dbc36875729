/*
 * Turns a textual form description into a built form. layout::Parse yields an object tree; Build
 * checks the root's class and names, reads properties through the Setters table into a
 * ComponentSpec and applies them to the form's window. It then makes a TButton for each child,
 * binds its OnClick to a published method and stores it in the published field of the same name.
 * Positions and font sizes are scaled from the layout's PixelsPerInch to 96. Each mistake throws
 * LayoutError with its line, which ReadLayout, like parse errors, turns into an EReadError naming
 * the class.
 */
#include "LayoutReader.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "ControlImpl.h"
#include "FormWindow.h"
#include "forms/Resources.h"
#include "forms/StdCtrls.h"
#include "layout/Layout.h"

namespace {

using layout::Property;

// A mistake in the description, with its line.
struct LayoutError {
    // The description's line that the message reports.
    int line;
    std::string detail;
};

// Throws, so a caller needs no value after it.
[[noreturn]] void Fail(int line, std::string detail)
{
    throw LayoutError{line, std::move(detail)};
}

// A colour as the layout names it: one of the system's, or an RGB value.
struct ColorSpec {
    std::optional<QPalette::ColorRole> role;
    QColor rgb;

    // A role is looked up in the application palette when resolved; otherwise the RGB value is
    // used.
    QColor Resolve() const { return role ? QApplication::palette().color(*role) : rgb; }
};

struct FontSpec {
    // Defaults used when the layout omits the Font properties.
    QString name = QStringLiteral("MS Sans Serif");
    int height = -11;  // negative: the character height in pixels
    ColorSpec color{QPalette::WindowText, {}};
    QFont::Weight weight = QFont::Normal;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};

// Everything a layout can say about one component.
struct ComponentSpec {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    QString caption;
    std::optional<int> tabOrder;
    std::string onClick;
    int onClickLine = 0;
    ColorSpec color{QPalette::Button, {}};
    FontSpec font;
    forms::Placement placement = forms::Placement::Designed;
    // With 96, Build's scale is 1 and positions are taken as they are.
    int pixelsPerInch = 96;
    int textHeight = 13;
};

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

std::int64_t Integer(const Property& p, std::int64_t low, std::int64_t high)
{
    // The value must be a number within low and high inclusive, or Fail reports the property's
    // line.
    const auto* value = std::get_if<std::int64_t>(&p.value);
    if (value == nullptr)
        Fail(p.line, p.name + " needs a number");
    if (*value < low || *value > high)
        Fail(p.line, p.name + " is out of range");
    return *value;
}

int Int(const Property& p, int low = std::numeric_limits<int>::min())
{
    // The lower bound defaults to the int minimum; Width, Height and TabOrder pass 0, and
    // PixelsPerInch passes 1 so the scale division is never by zero.
    return int(Integer(p, low, std::numeric_limits<int>::max()));
}

const std::string& String(const Property& p)
{
    const auto* value = std::get_if<std::string>(&p.value);
    if (value == nullptr)
        Fail(p.line, p.name + " needs a string");
    return *value;
}

const std::string& Name(const Property& p)
{
    // An identifier, as opposed to a quoted string.
    const auto* value = std::get_if<layout::Identifier>(&p.value);
    if (value == nullptr)
        Fail(p.line, p.name + " needs a name");
    return value->name;
}

template <class T>
T OneOf(const Property& p, const std::map<std::string_view, T>& choices)
{
    // An identifier absent from the map fails, naming both the value and the property.
    const auto found = choices.find(Name(p));
    if (found == choices.end())
        Fail(p.line, "unknown value " + Quoted(Name(p)) + " for " + p.name);
    return found->second;
}

ColorSpec Color(const Property& p)
{
    if (std::holds_alternative<std::int64_t>(p.value)) {
        const auto bgr = Integer(p, 0, 0xFFFFFF);  // stored as $00BBGGRR
        // The low byte is red: 0x0000FF gives QColor(255, 0, 0), 0xFF0000 gives blue; the range
        // check keeps bgr >> 16 within 0xFF.
        return {std::nullopt, QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int(bgr >> 16))};
    }
    // System colour names keep a palette role for later resolving; clBlack and clWhite are fixed.
    static const std::map<std::string_view, ColorSpec> named{
        {"clBtnFace", {QPalette::Button, {}}},     {"clBtnText", {QPalette::ButtonText, {}}},
        {"clWindow", {QPalette::Base, {}}},        {"clWindowText", {QPalette::WindowText, {}}},
        {"clBlack", {std::nullopt, QColor(Qt::black)}}, {"clWhite", {std::nullopt, QColor(Qt::white)}},
    };
    return OneOf(p, named);
}

void FontStyle(FontSpec& font, const Property& p)
{
    const auto* styles = std::get_if<layout::Set>(&p.value);
    if (styles == nullptr)
        Fail(p.line, p.name + " needs a set");
    // All styles are cleared first, so an empty set means plain and a later Font.Style replaces an
    // earlier one.
    font.weight = QFont::Normal;
    font.italic = font.underline = font.strikeOut = false;
    for (const std::string& style : *styles) {
        if (style == "fsBold")
            font.weight = QFont::Bold;
        else if (style == "fsItalic")
            font.italic = true;
        else if (style == "fsUnderline")
            font.underline = true;
        else if (style == "fsStrikeOut")
            font.strikeOut = true;
        else
            Fail(p.line, "unknown font style " + Quoted(style));
    }
}

using Setter = void (*)(ComponentSpec&, const Property&);

const std::map<std::string_view, Setter>& Setters()
{
    // One table serves forms and buttons; the known-name sets decide which an object may use, so
    // each name in them needs an entry here or at() throws.
    static const std::map<std::string_view, Setter> setters{
        {"Left", [](ComponentSpec& s, const Property& p) { s.left = Int(p); }},
        {"Top", [](ComponentSpec& s, const Property& p) { s.top = Int(p); }},
        {"Width", [](ComponentSpec& s, const Property& p) { s.width = Int(p, 0); }},
        {"Height", [](ComponentSpec& s, const Property& p) { s.height = Int(p, 0); }},
        {"Caption", [](ComponentSpec& s, const Property& p) { s.caption = QString::fromStdString(String(p)); }},
        {"TabOrder", [](ComponentSpec& s, const Property& p) { s.tabOrder = Int(p, 0); }},
        {"OnClick", [](ComponentSpec& s, const Property& p) { s.onClick = Name(p); s.onClickLine = p.line; }},
        {"Color", [](ComponentSpec& s, const Property& p) { s.color = Color(p); }},
        {"Font.Charset", [](ComponentSpec&, const Property& p) {
             // Fonts come from fontconfig, which picks glyphs by character; the
             // character set is checked and has no further effect.
             static const std::map<std::string_view, int> charsets{
                 {"DEFAULT_CHARSET", 1}, {"ANSI_CHARSET", 0}, {"GB2312_CHARSET", 134}};
             // Only the lookup's failure matters; the value is dropped.
             OneOf(p, charsets);
         }},
        {"Font.Color", [](ComponentSpec& s, const Property& p) { s.font.color = Color(p); }},
        {"Font.Height", [](ComponentSpec& s, const Property& p) { s.font.height = int(Integer(p, -1000, 1000)); }},
        {"Font.Name", [](ComponentSpec& s, const Property& p) { s.font.name = QString::fromStdString(String(p)); }},
        {"Font.Style", [](ComponentSpec& s, const Property& p) { FontStyle(s.font, p); }},
        {"Position", [](ComponentSpec& s, const Property& p) {
             static const std::map<std::string_view, forms::Placement> placements{
                 {"poDesigned", forms::Placement::Designed}, {"poScreenCenter", forms::Placement::ScreenCenter}};
             s.placement = OneOf(p, placements);
         }},
        {"PixelsPerInch", [](ComponentSpec& s, const Property& p) { s.pixelsPerInch = Int(p, 1); }},
        {"TextHeight", [](ComponentSpec& s, const Property& p) { s.textHeight = Int(p, 0); }},
    };
    return setters;
}

// A form takes neither TabOrder nor OnClick; a button takes no colour or font.
const std::set<std::string_view> kFormProperties{
    "Left", "Top", "Width", "Height", "Caption", "Color", "Font.Charset", "Font.Color",
    "Font.Height", "Font.Name", "Font.Style", "Position", "PixelsPerInch", "TextHeight"};
const std::set<std::string_view> kButtonProperties{"Left", "Top", "Width", "Height", "Caption",
                                                   "TabOrder", "OnClick"};

ComponentSpec ReadProperties(const layout::Object& object, const std::set<std::string_view>& known)
{
    ComponentSpec spec;
    for (const Property& p : object.properties) {
        // Unknown names fail before their setter runs; a repeated property's last value wins.
        if (!known.contains(p.name))
            Fail(p.line, "unknown property " + Quoted(p.name) + " of " + object.className);
        Setters().at(p.name)(spec, p);
    }
    return spec;
}

QFont FontOf(const FontSpec& spec, double scale)
{
    QFont font(spec.name);
    // The height's magnitude, 11 when 0, scaled and rounded, at least 1 pixel: -11 at
    // PixelsPerInch 120 gives 8.8, so 9 pixels.
    font.setPixelSize(std::max(1, int(std::lround(std::abs(spec.height != 0 ? spec.height : 11) * scale))));
    font.setWeight(spec.weight);
    font.setItalic(spec.italic);
    font.setUnderline(spec.underline);
    font.setStrikeOut(spec.strikeOut);
    return font;
}

// Positions are designed at PixelsPerInch; Qt's device pixel ratio takes them
// from 96 pixels per inch to the screen's.
QRect Scaled(const ComponentSpec& spec, double scale)
{
    // E.g. PixelsPerInch 120 gives scale 0.8, turning Left 250 into 200.
    const auto s = [scale](int v) { return int(std::lround(v * scale)); };
    return {s(spec.left), s(spec.top), s(spec.width), s(spec.height)};
}

void ApplyForm(TForm& form, const ComponentSpec& spec, double scale)
{
    // TForm always makes a FormWindow as its widget, so the cast holds.
    auto& window = static_cast<forms::FormWindow&>(forms::WidgetOf(form));
    window.setWindowTitle(spec.caption);
    window.SetDesign(Scaled(spec, scale), spec.placement);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, spec.color.Resolve());
    palette.setColor(QPalette::WindowText, spec.font.color.Resolve());
    // ButtonText also takes the font colour, so button captions that inherit the palette match the
    // form's text.
    palette.setColor(QPalette::ButtonText, spec.font.color.Resolve());
    window.setPalette(palette);
    // Without automatic fill the Window colour would not be painted.
    window.setAutoFillBackground(true);
    window.setFont(FontOf(spec.font, scale));
}

TNotifyEvent Handler(TForm& form, const forms::TPublished& published, const ComponentSpec& spec)
{
    // The method is bound to this form; a missing one is reported at the OnClick line.
    const auto method = std::find_if(published.methods.begin(), published.methods.end(),
                                     [&](const auto& m) { return m.name == spec.onClick; });
    if (method == published.methods.end())
        Fail(spec.onClickLine, "no published method " + Quoted(spec.onClick) + " in " +
                                   std::string(published.className));
    return method->bind(form);
}

void AssignField(TForm& form, const forms::TPublished& published, const layout::Object& object,
                 TComponent& component)
{
    const auto field = std::find_if(published.fields.begin(), published.fields.end(),
                                    [&](const auto& f) { return f.name == object.name; });
    if (field == published.fields.end())
        Fail(object.line, "no published field " + Quoted(object.name) + " in " +
                              std::string(published.className));
    // A false result from assign is reported as the field not being of the object's class.
    if (!field->assign(form, component))
        Fail(object.line, "field " + Quoted(object.name) + " is not a " + object.className);
}

struct Placed {
    std::optional<int> tabOrder;
    QWidget* widget;
};

Placed ReadButton(TForm& form, const forms::TPublished& published, const layout::Object& object,
                  double scale)
{
    // Only TButton children are accepted, and they may hold nothing.
    if (object.className != "TButton")
        Fail(object.line, "unknown class " + Quoted(object.className));
    if (!object.children.empty())
        Fail(object.children.front().line, "a TButton cannot hold other components");
    const ComponentSpec spec = ReadProperties(object, kButtonProperties);

    auto button = std::make_unique<TButton>();
    button->SetName(object.name);
    if (!spec.onClick.empty())
        button->OnClick = Handler(form, published, spec);
    auto& widget = static_cast<QPushButton&>(forms::WidgetOf(*button));
    widget.setGeometry(Scaled(spec, scale));
    widget.setText(spec.caption);
    AssignField(form, published, object, *button);
    // Adopt takes ownership; the widget pointer stays valid while the form lives, and the widget
    // gets its parent later in ChainFocus.
    form.Adopt(std::move(button));
    return {spec.tabOrder, &widget};
}

// The focus moves through the controls by tab order, and the first one has it
// when the form is shown. Qt chains the focus in the order in which children
// join their parent, so the controls join the form in tab order.
void ChainFocus(QWidget& window, std::vector<Placed> controls)
{
    // A stable sort keeps equal TabOrders in layout order and puts controls without one after all
    // that have one.
    std::stable_sort(controls.begin(), controls.end(), [](const Placed& a, const Placed& b) {
        return a.tabOrder.value_or(std::numeric_limits<int>::max()) <
               b.tabOrder.value_or(std::numeric_limits<int>::max());
    });
    for (const Placed& control : controls)
        control.widget->setParent(&window);
    if (!controls.empty())
        controls.front().widget->setFocus();
}

void CheckNames(const layout::Object& root)
{
    // Only the root and its direct children are checked; a child named like the form fails too.
    std::set<std::string_view> names{root.name};
    for (const layout::Object& child : root.children)
        if (!names.insert(child.name).second)
            Fail(child.line, "a second component named " + Quoted(child.name));
}

void CheckFieldsAssigned(const forms::TPublished& published, const layout::Object& root)
{
    // The reverse of AssignField: each published field needs a child of its name.
    for (const auto& field : published.fields) {
        const bool present = std::any_of(root.children.begin(), root.children.end(),
                                         [&](const auto& child) { return child.name == field.name; });
        if (!present)
            Fail(root.line, "no component for the published field " + Quoted(field.name));
    }
}

void Build(TForm& form, const forms::TPublished& published, const layout::Object& root)
{
    // Class and names are checked before anything changes the form; a Fail after buttons were
    // adopted leaves them with the form.
    if (root.className != published.className)
        Fail(root.line, "the layout is of class " + Quoted(root.className) + ", not " +
                            Quoted(published.className));
    CheckNames(root);
    const ComponentSpec spec = ReadProperties(root, kFormProperties);
    // E.g. PixelsPerInch 120 gives 0.8; form properties come first because the scale is read
    // there.
    const double scale = 96.0 / spec.pixelsPerInch;
    form.SetName(root.name);
    ApplyForm(form, spec, scale);
    std::vector<Placed> controls;
    for (const layout::Object& child : root.children)
        controls.push_back(ReadButton(form, published, child, scale));
    CheckFieldsAssigned(published, root);
    ChainFocus(forms::WidgetOf(form), std::move(controls));
}

EReadError ReadError(std::string_view className, int line, const std::string& detail)
{
    return EReadError("Error reading " + std::string(className) + " layout at line " +
                      std::to_string(line) + ": " + detail);
}

// The class named on the first line, "object Name: Class", without reading
// further: finding a layout must not depend on the rest being well formed.
std::string_view TopClassName(std::string_view description)
{
    // Only the first line is read; without a colon the name is empty.
    const std::string_view head = description.substr(0, description.find('\n'));
    const std::size_t colon = head.find(':');
    if (colon == std::string_view::npos)
        return {};
    // E.g. "object Form1: TForm1\r" gives "TForm1" once spaces, tabs and '\r' are trimmed.
    std::string_view name = head.substr(colon + 1);
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!name.empty() && space(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && space(name.back()))
        name.remove_suffix(1);
    return name;
}

}  // namespace

void forms::ReadLayout(TForm& form, const TPublished& published, std::string_view description)
{
    // Other exceptions pass through unchanged.
    try {
        Build(form, published, layout::Parse(description));
    } catch (const layout::ParseError& e) {
        throw ReadError(published.className, e.line(), e.what());
    } catch (const LayoutError& e) {
        throw ReadError(published.className, e.line, e.detail);
    }
}

std::string_view forms::FindLinkedLayout(std::string_view className)
{
    // The first linked description whose first line names the class is returned; none throws
    // EReadError.
    for (std::string_view description : ProgramResources().layouts)
        if (TopClassName(description) == className)
            return description;
    throw EReadError("No layout for " + std::string(className) + " is linked into the program");
}

/*
 * Reads a form's layout description and builds the form from it, checked against the form class's
 * published table. Build checks the top object's class and that the names are unique, then hands
 * the form's design to the backend. It then reads each child as a button, binds its OnClick and
 * assigns its published field, checks that every published field got a component, and joins the
 * buttons in tab order. A ParseError or DesignError from any step becomes an EReadError naming the
 * class and the line. FindLinkedLayout picks a linked layout by the class on its first line alone.
 */
#include "LayoutReader.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "Backend.h"
#include "DesignReader.h"
#include "forms/Resources.h"
#include "forms/StdCtrls.h"
#include "layout/Layout.h"

namespace {

using forms::DesignError;

// The DesignError carries the line; ReadLayout turns it into an EReadError.
[[noreturn]] void Fail(int line, std::string detail)
{
    throw DesignError{line, std::move(detail)};
}

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

template <class Entries>
auto Named(const Entries& entries, std::string_view name)
{
    return std::find_if(entries.begin(), entries.end(),
                        [name](const auto& entry) { return layout::SameName(entry.name, name); });
}

// The error names onClickLine, the line of the OnClick property, rather than the object's own
// line.
TNotifyEvent Handler(TForm& form, const forms::TPublished& published, const forms::ButtonDesign& design)
{
    const auto method = Named(published.methods, design.onClick);
    if (method == published.methods.end())
        Fail(design.onClickLine,
             "no published method " + Quoted(design.onClick) + " in " + std::string(published.className));
    return method->bind(form);
}

// assign returns false when the component is not of the field's class, as Field's dynamic_cast
// decides.
void AssignField(TForm& form, const forms::TPublished& published, const layout::Object& object, TComponent& component)
{
    const auto field = Named(published.fields, object.name);
    if (field == published.fields.end())
        Fail(object.line, "no published field " + Quoted(object.name) + " in " + std::string(published.className));
    if (!field->assign(form, component))
        Fail(object.line, "field " + Quoted(object.name) + " is not a " + object.className);
}

struct Placed {
    std::optional<int> tabOrder;
    TButton* button;
};

// Until Adopt, the unique_ptr owns the button, so a failure in Handler, ApplyDesign or AssignField
// destroys it on unwinding and the form never holds it.
Placed ReadButton(TForm& form, const forms::TPublished& published, const layout::Object& object, int pixelsPerInch)
{
    const forms::ButtonDesign design = forms::ReadButtonDesign(object, pixelsPerInch);
    auto button = std::make_unique<TButton>();
    button->SetName(object.name);
    if (!design.onClick.empty())
        button->OnClick = Handler(form, published, design);
    forms::backend::ApplyDesign(*button, design);
    AssignField(form, published, object, *button);
    // The reference is taken before the move, which leaves `button` empty; the object itself keeps
    // its address inside the form.
    TButton& placed = *button;
    form.Adopt(std::move(button));
    return {design.tabOrder, &placed};
}

// The focus moves through the controls by tab order, not by the order in which
// the layout lists them; controls without a tab order come last.
std::vector<TButton*> InTabOrder(std::vector<Placed> controls)
{
    // Absent tab orders count as INT_MAX, and the stable sort keeps layout order among ties: A(2),
    // B(none), C(0), D(2) gives C, A, D, B.
    std::stable_sort(controls.begin(), controls.end(), [](const Placed& a, const Placed& b) {
        return a.tabOrder.value_or(std::numeric_limits<int>::max()) <
               b.tabOrder.value_or(std::numeric_limits<int>::max());
    });
    std::vector<TButton*> buttons;
    for (const Placed& control : controls)
        buttons.push_back(control.button);
    return buttons;
}

void CheckNames(const layout::Object& root)
{
    // The form's own name seeds the set, so a child named like the form is a duplicate too; the
    // views point into `root`, which outlives the set.
    std::set<std::string_view, layout::NameLess> names{root.name};
    for (const layout::Object& child : root.children)
        if (!names.insert(child.name).second)
            Fail(child.line, "a second component named " + Quoted(child.name));
}

void CheckFieldsAssigned(const forms::TPublished& published, const layout::Object& root)
{
    // Only a child's name is checked here, since AssignField has already checked its class; the
    // error takes the form's line because the missing component has none.
    for (const auto& field : published.fields)
        if (Named(root.children, field.name) == root.children.end())
            Fail(root.line, "no component for the published field " + Quoted(field.name));
}

void Build(TForm& form, const forms::TPublished& published, const layout::Object& root)
{
    if (!layout::SameName(root.className, published.className))
        Fail(root.line, "the layout is of class " + Quoted(root.className) + ", not " + Quoted(published.className));
    CheckNames(root);
    const forms::FormDesign design = forms::ReadFormDesign(root);
    form.SetName(root.name);
    forms::backend::ApplyDesign(form, design);
    std::vector<Placed> controls;
    for (const layout::Object& child : root.children)
        controls.push_back(ReadButton(form, published, child, design.pixelsPerInch));
    // This runs after every child has been read, so an error on a child's own line is reported
    // first.
    CheckFieldsAssigned(published, root);
    forms::backend::JoinInTabOrder(form, InTabOrder(std::move(controls)));
}

EReadError ReadError(std::string_view className, int line, const std::string& detail)
{
    return EReadError("Error reading " + std::string(className) + " layout at line " + std::to_string(line) + ": " +
                      detail);
}

// The class named on the first line, "object Name: Class", without reading
// further: finding a layout must not depend on the rest being well formed.
std::string_view TopClassName(std::string_view description)
{
    // With no newline, find gives npos and the whole text is the head; "object Form1: TForm1\r"
    // yields "TForm1".
    const std::string_view head = description.substr(0, description.find('\n'));
    const std::size_t colon = head.find(':');
    if (colon == std::string_view::npos)
        return {};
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
    try {
        Build(form, published, layout::Parse(description));
    } catch (const layout::ParseError& e) {
        // The parser's what() becomes the detail; any other exception passes through unchanged.
        throw ReadError(published.className, e.line(), e.what());
    } catch (const DesignError& e) {
        throw ReadError(published.className, e.line, e.detail);
    }
}

std::string_view forms::FindLinkedLayout(std::string_view className)
{
    // The first linked layout whose top class matches wins.
    for (std::string_view description : ProgramResources().layouts)
        if (layout::SameName(TopClassName(description), className))
            return description;
    throw EReadError("No layout for " + std::string(className) + " is linked into the program");
}

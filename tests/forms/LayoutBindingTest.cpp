// Reading layout descriptions into forms and binding them by name, with the
// headless backend: what a form is given, which names the reader knows in any
// letter case, and every way a description can be wrong. No toolkit is linked.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>

#include "HeadlessBackend.h"
#include "LayoutReader.h"
#include "TestForm.h"
#include "forms/Forms.h"
#include "forms/StdCtrls.h"

namespace {

// Publishes a field for a form where the layout puts a button.
class TMistypedForm : public TForm {
public:
    // The field is published as a TForm* where the layout has a button, which leads to the "is not
    // a TButton" error at 996.
    TForm* btnOne = nullptr;
    static const forms::TPublished Published;
};

const forms::TPublished TMistypedForm::Published{"TMistypedForm", {forms::Field("btnOne", &TMistypedForm::btnOne)}, {}};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text. Replacing "a" with "aa" in "aa" therefore gives
    // "aaaa" and does not loop.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Every property the form and its buttons take, in the spelling of the format.
const std::string kFullDescription =
    "object frmTest: TTestForm\n"
    "  Left = 5\n  Top = 6\n  Width = 300\n  Height = 120\n"
    "  Caption = '测试'#32'window'\n"
    "  Color = $00336699\n"
    "  Font.Charset = GB2312_CHARSET\n  Font.Color = clWindowText\n"
    "  Font.Height = -13\n  Font.Name = 'MS Sans Serif'\n  Font.Style = [fsBold, fsItalic]\n"
    "  Position = poScreenCenter\n  PixelsPerInch = 96\n  TextHeight = 13\n"
    "  object btnTwo: TButton\n"
    "    Left = 100\n    Top = 10\n    Width = 80\n    Height = 26\n"
    "    Caption = 'Two'\n    TabOrder = 1\n    OnClick = btnTwoClick\n"
    "  end\n"
    "  object btnOne: TButton\n"
    "    Left = 10\n    Top = 12\n    Width = 81\n    Height = 27\n"
    "    Caption = '调用'\n    TabOrder = 0\n    OnClick = btnOneClick\n"
    "  end\n"
    "end\n";

std::string Text(const forms::Colour& colour)
{
    // An Rgb colour is printed as its three channels. In the full description, $00336699 is
    // expected as rgb(153,102,51), with red in the lowest byte.
    if (const auto* rgb = std::get_if<forms::Rgb>(&colour))
        return "rgb(" + std::to_string(rgb->red) + "," + std::to_string(rgb->green) + "," + std::to_string(rgb->blue) +
               ")";
    switch (std::get<forms::SystemColour>(colour)) {
    case forms::SystemColour::ButtonFace:
        return "button face";
    case forms::SystemColour::ButtonText:
        return "button text";
    case forms::SystemColour::Window:
        return "window";
    case forms::SystemColour::WindowText:
        return "window text";
    }
    // This is reached only by a SystemColour value that none of the cases names.
    return "?";
}

std::string Text(const forms::Bounds& b)
{
    return std::to_string(b.left) + "," + std::to_string(b.top) + " " + std::to_string(b.width) + "x" +
           std::to_string(b.height);
}

// What the headless backend was given for a form of this class, one line for
// the form and one for each button in tab order, naming the field it went to.
std::string Shown(const TTestForm& form)
{
    const headless::Control& side = headless::Of(form);
    // If the backend never received a form design, the result says so instead of dereferencing an
    // empty optional.
    if (!side.form)
        return "nothing applied";
    const forms::FormDesign& d = *side.form;
    const forms::FontDesign& f = d.font;
    std::string text = "form " + form.Name() + " '" + d.caption + "' " + Text(d.bounds) + " " + Text(d.colour) +
                       ", font '" + f.name + "' " + std::to_string(f.pixelSize) + "px " + Text(f.colour) +
                       (f.weight == forms::FontWeight::Bold ? " bold" : "") + (f.italic ? " italic" : "") +
                       (f.underline ? " underline" : "") + (f.strikeOut ? " struck" : "") +
                       (d.placement == forms::Placement::ScreenCenter ? ", centred" : ", as designed") + "\n";
    // Buttons are listed in the order they joined the tab order. In the full description btnTwo is
    // written first but has TabOrder 1, so btnOne comes first.
    for (const TButton* button : side.tabOrder) {
        // Every button in the tab order is expected to have received a design.
        const forms::ButtonDesign& b = *headless::Of(*button).button;
        // This reports which published field the reader bound the button to, so a button bound to
        // the wrong field shows up.
        const char* field = button == form.btnOne ? "btnOne" : button == form.btnTwo ? "btnTwo" : "no field";
        text += "button " + button->Name() + " '" + b.caption + "' " + Text(b.bounds) + " in " + field + "\n";
    }
    return text;
}

TEST(LayoutBinding, GivesTheFormItsDesignAndBindsByName)
{
    TTestForm form;
    forms::ReadLayout(form, TTestForm::Published, kFullDescription);
    // '测试'#32'window' joins the strings with character 32, a space. Font.Height -13 at 96 pixels
    // per inch gives 13px.
    EXPECT_EQ(Shown(form),
              "form frmTest '测试 window' 5,6 300x120 rgb(153,102,51), font 'MS Sans Serif' 13px window text "
              "bold italic, centred\n"
              "button btnOne '调用' 10,12 81x27 in btnOne\n"
              "button btnTwo 'Two' 100,10 80x26 in btnTwo\n");
    form.btnOne->Click();
    form.btnTwo->Click();
    // Test 833 shows btnOne's handler adds 1, so btnTwo's adds 10. A total of 11 proves that each
    // button ran its own handler exactly once.
    EXPECT_EQ(form.clicks, 11);
}

TEST(LayoutBinding, ScalesFromTheDesignResolution)
{
    TTestForm form;
    // PixelsPerInch 192 halves every measure. Height 120 becomes 60, Width 300 becomes 150,
    // Font.Height -22 becomes 11px, btnOne's Width 160 becomes 80 and its Left 21 (10.5) becomes
    // 11.
    forms::ReadLayout(form, TTestForm::Published,
                      Description("  Height = 120\n  PixelsPerInch = 192\n  Font.Height = -22\n",
                                  "    Left = 21\n    Width = 160\n", ""));
    EXPECT_EQ(Shown(form),
              "form frmTest '' 0,0 150x60 button face, font 'MS Sans Serif' 11px window text, as designed\n"
              "button btnOne 'One' 11,0 80x0 in btnOne\n"
              "button btnTwo '' 0,0 0x0 in btnTwo\n");
}

TEST(LayoutBinding, AButtonWithoutAHandlerDoesNothingWhenClicked)
{
    TTestForm form;
    // Only btnOne gets OnClick, so a click on btnTwo must leave clicks at 0.
    forms::ReadLayout(form, TTestForm::Published, Description("", "    OnClick = btnOneClick\n", ""));
    form.btnTwo->Click();
    EXPECT_EQ(form.clicks, 0);
    form.btnOne->Click();
    EXPECT_EQ(form.clicks, 1);
}

// Names of the format match in any letter case: properties, classes, the
// components' field names, handlers and identifier values. Strings do not.
struct CaseCase {
    const char* name;
    std::string from;
    std::string to;
    // Names are kept as written.
    const char* formName = "frmTest";
    // Names are expected as they were written, so a row that changes the case of a name also gives
    // the expected form or button name.
    const char* buttonName = "btnOne";
};

void PrintTo(const CaseCase& c, std::ostream* out)
{
    *out << c.name;
}

class LayoutNamesInAnyCase : public testing::TestWithParam<CaseCase> {};

TEST_P(LayoutNamesInAnyCase, ReadAsWrittenInTheFormat)
{
    const std::string description = ReplaceAll(kFullDescription, GetParam().from, GetParam().to);
    // This guards against a from-string that is not in the description, since that row would
    // otherwise pass without testing anything.
    ASSERT_NE(description, kFullDescription) << "the case changes nothing";
    TTestForm form;
    forms::ReadLayout(form, TTestForm::Published, description);
    EXPECT_EQ(Shown(form), "form " + std::string(GetParam().formName) +
                               " '测试 window' 5,6 300x120 rgb(153,102,51), font 'MS Sans Serif' 13px window text "
                               "bold italic, centred\n"
                               "button " +
                               GetParam().buttonName +
                               " '调用' 10,12 81x27 in btnOne\n"
                               "button btnTwo 'Two' 100,10 80x26 in btnTwo\n");
    form.btnOne->Click();
    form.btnTwo->Click();
    EXPECT_EQ(form.clicks, 11);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LayoutNamesInAnyCase,
    testing::Values(CaseCase{"PropertyInLowerCase", "  Left = 5", "  left = 5"},
                    CaseCase{"PropertyInUpperCase", "  Caption = '", "  CAPTION = '"},
                    CaseCase{"DottedPropertyInMixedCase", "Font.Height", "fONT.hEIGHT"},
                    CaseCase{"ButtonPropertyInLowerCase", "TabOrder = 0", "taborder = 0"},
                    CaseCase{"EventInUpperCase", "OnClick = btnTwoClick", "ONCLICK = btnTwoClick"},
                    CaseCase{"FormClassInUpperCase", ": TTestForm", ": TTESTFORM"},
                    CaseCase{"ButtonClassInLowerCase", "btnTwo: TButton", "btnTwo: tbutton"},
                    CaseCase{"FormNameInUpperCase", "object frmTest:", "object FRMTEST:", "FRMTEST"},
                    CaseCase{"FieldNameInUpperCase", "object btnOne:", "object BTNONE:", "frmTest", "BTNONE"},
                    CaseCase{"HandlerInLowerCase", "= btnOneClick", "= btnoneclick"},
                    CaseCase{"ColourInUpperCase", "clWindowText", "CLWINDOWTEXT"},
                    CaseCase{"CharsetInLowerCase", "GB2312_CHARSET", "gb2312_charset"},
                    CaseCase{"FontStylesInUpperCase", "[fsBold, fsItalic]", "[FSBOLD, FSITALIC]"},
                    CaseCase{"PlacementInLowerCase", "poScreenCenter", "poscreencenter"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutBinding, StringsKeepTheirCase)
{
    TTestForm form;
    forms::ReadLayout(form, TTestForm::Published, Description("  Caption = 'Mixed CASE'\n", "", ""));
    // Only the string value is changed here. It must reach the form with its capitals as written.
    EXPECT_EQ(headless::Of(form).form->caption, "Mixed CASE");
}

struct BadCase {
    const char* name;
    std::string description;
    // The message is compared in full, including the line number.
    const char* message;  // the whole message
};

void PrintTo(const BadCase& c, std::ostream* out)
{
    *out << c.name;
}

class LayoutBindingRejects : public testing::TestWithParam<BadCase> {};

TEST_P(LayoutBindingRejects, NamesTheLineAndTheMistake)
{
    TTestForm form;
    try {
        forms::ReadLayout(form, TTestForm::Published, GetParam().description);
        // FAIL runs only when no exception was thrown. Any other exception type escapes the catch
        // and fails the test.
        FAIL() << "the description was accepted";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), GetParam().message);
    }
}

const std::string kGood = Description("", "", "");

INSTANTIATE_TEST_SUITE_P(
    Errors, LayoutBindingRejects,
    testing::Values(
        BadCase{"Grammar", ReplaceAll(kGood, "Width = 300", "Width 300"),
                "Error reading TTestForm layout at line 2: expected '=' after property name 'Width'"},
        BadCase{"FormClass", ReplaceAll(kGood, "TTestForm", "TOtherForm"),
                "Error reading TTestForm layout at line 1: the layout is of class 'TOtherForm', not 'TTestForm'"},
        BadCase{"ComponentClass", ReplaceAll(kGood, "btnTwo: TButton", "btnTwo: TLabel"),
                "Error reading TTestForm layout at line 6: unknown class 'TLabel'"},
        BadCase{"FormProperty", Description("  Colour = clBtnFace\n", "", ""),
                "Error reading TTestForm layout at line 3: unknown property 'Colour' of TTestForm"},
        BadCase{"ButtonProperty", Description("", "    Color = clBtnFace\n", ""),
                "Error reading TTestForm layout at line 5: unknown property 'Color' of TButton"},
        BadCase{"NumberExpected", Description("", "    Left = 'ten'\n", ""),
                "Error reading TTestForm layout at line 5: Left needs a number"},
        BadCase{"StringExpected", Description("  Caption = Test\n", "", ""),
                "Error reading TTestForm layout at line 3: Caption needs a string"},
        BadCase{"NameExpected", Description("", "    OnClick = 'btnOneClick'\n", ""),
                "Error reading TTestForm layout at line 5: OnClick needs a name"},
        BadCase{"SetExpected", Description("  Font.Style = fsBold\n", "", ""),
                "Error reading TTestForm layout at line 3: Font.Style needs a set"},
        BadCase{"Colour", Description("  Color = clMauve\n", "", ""),
                "Error reading TTestForm layout at line 3: unknown value 'clMauve' for Color"},
        BadCase{"ColourOutOfRange", Description("  Color = $01000000\n", "", ""),
                "Error reading TTestForm layout at line 3: Color is out of range"},
        BadCase{"Charset", Description("  Font.Charset = KLINGON_CHARSET\n", "", ""),
                "Error reading TTestForm layout at line 3: unknown value 'KLINGON_CHARSET' for Font.Charset"},
        BadCase{"Placement", Description("  Position = poDefault\n", "", ""),
                "Error reading TTestForm layout at line 3: unknown value 'poDefault' for Position"},
        BadCase{"FontStyle", Description("  Font.Style = [fsShadow]\n", "", ""),
                "Error reading TTestForm layout at line 3: unknown font style 'fsShadow'"},
        BadCase{"NegativeSize", Description("", "    Width = -1\n", ""),
                "Error reading TTestForm layout at line 5: Width is out of range"},
        BadCase{"ZeroPixelsPerInch", Description("  PixelsPerInch = 0\n", "", ""),
                "Error reading TTestForm layout at line 3: PixelsPerInch is out of range"},
        BadCase{"Handler", Description("", "    OnClick = btnOneKlick\n", ""),
                "Error reading TTestForm layout at line 5: no published method 'btnOneKlick' in TTestForm"},
        BadCase{"Field", ReplaceAll(kGood, "btnTwo", "btnThree"),
                "Error reading TTestForm layout at line 6: no published field 'btnThree' in TTestForm"},
        BadCase{"MissingComponent",
                "object frmTest: TTestForm\n"
                "  object btnOne: TButton\n"
                "  end\n"
                "end\n",
                "Error reading TTestForm layout at line 1: no component for the published field 'btnTwo'"},
        BadCase{"DuplicateName", ReplaceAll(kGood, "btnTwo: TButton", "btnOne: TButton"),
                "Error reading TTestForm layout at line 6: a second component named 'btnOne'"},
        BadCase{"DuplicateNameInOtherCase", ReplaceAll(kGood, "btnTwo: TButton", "BTNONE: TButton"),
                "Error reading TTestForm layout at line 6: a second component named 'BTNONE'"},
        BadCase{"ComponentNamedAsTheForm", ReplaceAll(kGood, "btnTwo: TButton", "frmTest: TButton"),
                "Error reading TTestForm layout at line 6: a second component named 'frmTest'"},
        BadCase{"NestedComponent", Description("", "    object btnInner: TButton\n    end\n", ""),
                "Error reading TTestForm layout at line 5: a TButton cannot hold other components"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutBinding, AFieldOfAnotherClassIsAnError)
{
    TMistypedForm form;
    try {
        forms::ReadLayout(form, TMistypedForm::Published,
                          "object frmMistyped: TMistypedForm\n"
                          "  object btnOne: TButton\n"
                          "  end\n"
                          "end\n");
        FAIL() << "the description was accepted";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Error reading TMistypedForm layout at line 2: field 'btnOne' is not a TButton");
    }
}

// The linked layouts are tests/forms/TestForms.dfm and TestBroken.dfm.
TEST(LinkedLayouts, AreFoundByTheirTopClassInAnyCase)
{
    EXPECT_TRUE(forms::FindLinkedLayout("TTestForm").starts_with("object frmTest: TTestForm\n"));
    // The lookup by top class ignores letter case.
    EXPECT_TRUE(forms::FindLinkedLayout("ttestform").starts_with("object frmTest: TTestForm\n"));
    EXPECT_TRUE(forms::FindLinkedLayout("TBrokenForm").starts_with("object frmBroken: TBrokenForm\n"));
    try {
        forms::FindLinkedLayout("TNoForm");
        FAIL() << "a layout was found";
    } catch (const EReadError& e) {
        // A class with no linked layout raises EReadError with this message.
        EXPECT_EQ(e.Message(), "No layout for TNoForm is linked into the program");
    }
}

}  // namespace

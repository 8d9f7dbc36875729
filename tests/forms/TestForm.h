#pragma once
// The form that the layout suites read descriptions into: two buttons bound
// to published fields, each with a click handler that counts.

#include <string>

#include "forms/Forms.h"
#include "forms/StdCtrls.h"

class TTestForm : public TForm {
public:
    TButton* btnOne = nullptr;
    TButton* btnTwo = nullptr;
    int clicks = 0;

    void btnOneClick(TObject*) { ++clicks; }
    void btnTwoClick(TObject*) { clicks += 10; }

    static const forms::TPublished Published;
};

inline const forms::TPublished TTestForm::Published{
    "TTestForm",
    {forms::Field("btnOne", &TTestForm::btnOne), forms::Field("btnTwo", &TTestForm::btnTwo)},
    {forms::Method("btnOneClick", &TTestForm::btnOneClick), forms::Method("btnTwoClick", &TTestForm::btnTwoClick)},
};

// A good description of the test form, with lines added to the form and to
// each button.
inline std::string Description(const std::string& formLines, const std::string& oneLines, const std::string& twoLines)
{
    return "object frmTest: TTestForm\n"  // line 1
           "  Width = 300\n"              // line 2
           + formLines +
           "  object btnOne: TButton\n"  // line 3 (+ form lines)
           "    Caption = 'One'\n"       // line 4
           + oneLines +
           "  end\n"
           "  object btnTwo: TButton\n" +
           twoLines +
           "  end\n"
           "end\n";
}

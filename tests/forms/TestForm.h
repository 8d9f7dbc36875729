#pragma once
// The form that the layout suites read TestForms.dfm into: two buttons bound
// to published fields, each with a click handler that counts.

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
    {forms::Method("btnOneClick", &TTestForm::btnOneClick),
     forms::Method("btnTwoClick", &TTestForm::btnTwoClick)},
};

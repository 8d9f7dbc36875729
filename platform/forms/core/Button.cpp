/*
 * A button's widget comes from the backend, which also performs its clicks.
 */
#include "Backend.h"
#include "forms/StdCtrls.h"

TButton::TButton() : TControl(forms::backend::MakeButton(*this)) {}

void TButton::Click()
{
    forms::backend::Click(*this);
}

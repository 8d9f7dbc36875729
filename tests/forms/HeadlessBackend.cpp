/*
 * Implements the forms core's backend calls without a toolkit. The designs, tab order and close
 * requests the core hands over are stored on each control's headless::Control, where tests read
 * them back through Of. Click calls OnClick only when one is set.
 */
#include "HeadlessBackend.h"

headless::Control& headless::Of(const TControl& control)
{
    // The cast relies on the control's Impl having been made by MakeForm or MakeButton here.
    return static_cast<Control&>(control.Impl());
}

std::unique_ptr<forms::ControlImpl> forms::backend::MakeForm(TForm& /*form*/)
{
    return std::make_unique<headless::Control>();
}

std::unique_ptr<forms::ControlImpl> forms::backend::MakeButton(TButton& /*button*/)
{
    return std::make_unique<headless::Control>();
}

void forms::backend::Click(TButton& button)
{
    if (button.OnClick)
        button.OnClick(&button);
}

void forms::backend::Close(TForm& form)
{
    ++headless::Of(form).closeRequests;
}

void forms::backend::ApplyDesign(TForm& form, const FormDesign& design)
{
    headless::Of(form).form = design;
}

void forms::backend::ApplyDesign(TButton& button, const ButtonDesign& design)
{
    headless::Of(button).button = design;
}

void forms::backend::JoinInTabOrder(TForm& form, const std::vector<TButton*>& buttons)
{
    headless::Of(form).tabOrder = buttons;
}

// The windows that forms and buttons show as, made for the portable core.

#include "FormWindow.h"

std::unique_ptr<forms::ControlImpl> forms::backend::MakeForm(TForm& /*form*/)
{
    return std::make_unique<win32::FormWindow>();
}

std::unique_ptr<forms::ControlImpl> forms::backend::MakeButton(TButton& button)
{
    // The button's window is made once it joins its form: a child window needs its parent.
    return std::make_unique<win32::ButtonWindow>(button);
}

void forms::backend::Click(TButton& button)
{
    win32::WindowOf(button).Press();
}

void forms::backend::Close(TForm& form)
{
    SendMessageW(win32::WindowOf(form).Handle(), WM_CLOSE, 0, 0);
}

void forms::backend::ApplyDesign(TForm& form, const FormDesign& design)
{
    win32::WindowOf(form).SetDesign(design);
}

void forms::backend::ApplyDesign(TButton& button, const ButtonDesign& design)
{
    win32::WindowOf(button).SetDesign(design);
}

void forms::backend::JoinInTabOrder(TForm& form, const std::vector<TButton*>& buttons)
{
    win32::WindowOf(form).Join(buttons);
}

forms::FormWindowBase& forms::backend::FormWindowOf(const TForm& form)
{
    return win32::WindowOf(form);
}

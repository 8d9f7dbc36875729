#pragma once
// What the portable forms core asks of the backend that shows its controls.
//
// The core (the component classes, reading layouts and binding them by name)
// is standard C++ alone. Every control has a backend side, the window or widget
// it shows as; the backend that the program links defines the functions below
// (qt/ over Qt 6 Widgets, and test suites a headless one of their own).

#include <memory>
#include <vector>

#include "FormDesign.h"
#include "forms/Forms.h"
#include "forms/StdCtrls.h"

namespace forms {

// The backend side of one control; each backend derives its own.
struct ControlImpl {
    ControlImpl() = default;
    ControlImpl(const ControlImpl&) = delete;
    ControlImpl& operator=(const ControlImpl&) = delete;
    virtual ~ControlImpl() = default;
};

namespace backend {

// The window of a new form, and the widget of a new button. The control is
// still being constructed: only its address may be kept.
std::unique_ptr<ControlImpl> MakeForm(TForm& form);
std::unique_ptr<ControlImpl> MakeButton(TButton& button);

// Presses the button as a user would, so that OnClick runs the way a press runs it.
void Click(TButton& button);

// Asks the form's window to close.
void Close(TForm& form);

// Gives the form and a button the look and place that their designs say.
void ApplyDesign(TForm& form, const FormDesign& design);
void ApplyDesign(TButton& button, const ButtonDesign& design);

// Puts the buttons onto the form in this order, which is the order in which
// the keyboard focus moves through them; the first one has the focus when the
// form is shown.
void JoinInTabOrder(TForm& form, const std::vector<TButton*>& buttons);

}  // namespace backend
}  // namespace forms

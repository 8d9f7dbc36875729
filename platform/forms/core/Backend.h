#pragma once
// What the portable forms core asks of the backend that shows its controls.
//
// The core (the component classes, the application object, reading layouts and
// binding them by name, the form window's command state) is standard C++
// alone. Every control has a backend side, the window or widget it shows as;
// the backend that the program links defines the functions below (qt/ over
// Qt 6 Widgets, win32/ over the Win32 API, and test suites a headless one of
// their own, for the functions that the core's objects call).

#include <memory>
#include <vector>

#include "FormDesign.h"
#include "FormWindowBase.h"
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

// The window that the form shows as.
FormWindowBase& FormWindowOf(const TForm& form);

// The toolkit's own units, which PlatformUnits keeps for as long as it exists.
class Toolkit {
public:
    virtual ~Toolkit() = default;
};

// What the process needs of the system beyond its locale, before the loader
// takes note of the process's settings.
void PrepareProcess();

// Starts the toolkit, before the application object exists.
std::unique_ptr<Toolkit> StartToolkit();

// Readies the calling thread, the one that shows the forms (Application->Initialize).
void EnterUiThread();

// Dispatches events until EndMessageLoop; the main form's window is shown.
void RunMessageLoop(TForm& mainForm);

// Ends the message loop, or has the main form's window end it later; null
// when there is no main form.
void EndMessageLoop(FormWindowBase* mainWindow);

// The modal box of TApplication::MessageBox, owned by `owner` (none when null).
void ShowMessageBox(const TForm* owner, const AnsiString& text, const AnsiString& caption, TMessageBoxIcon icon);

// The modal message dialog of ShowMessage, owned by `owner` (none when null),
// in the owner's font.
void ShowMessageDialog(const TForm* owner, const AnsiString& caption, const AnsiString& text);

}  // namespace backend
}  // namespace forms

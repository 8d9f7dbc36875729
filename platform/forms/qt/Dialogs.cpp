// The application's boxes and ShowMessage's dialog: both are the forms layer's
// own message dialog (MessageDialog.h).

#include "Backend.h"
#include "ControlImpl.h"
#include "MessageDialog.h"
#include "QtText.h"

namespace {

// Maps the program's box icon to the dialog's; None breaks out of the switch and reaches the
// return below, so the dialog shows no icon.
forms::DialogIcon Shown(TMessageBoxIcon icon)
{
    switch (icon) {
    case TMessageBoxIcon::Stop:
        return forms::DialogIcon::Stop;
    case TMessageBoxIcon::Warning:
        return forms::DialogIcon::Warning;
    case TMessageBoxIcon::None:
        break;
    }
    return forms::DialogIcon::None;
}

}  // namespace

void forms::backend::ShowMessageBox(const TForm* owner, const AnsiString& text, const AnsiString& caption,
                                    TMessageBoxIcon icon)
{
    // A null owner gives a dialog with no parent and the library's default font; otherwise the
    // owner's window and its font. Caption and text are converted from the program's 8-bit codeset
    // to UTF-8.
    MessageDialog box(owner != nullptr ? &WidgetOf(*owner) : nullptr, FromAnsi(caption), FromAnsi(text), Shown(icon),
                      DialogFont(owner));
    box.Execute();
}

// Takes caption before text, unlike ShowMessageBox, and passes both in that function's order with
// no icon.
void forms::backend::ShowMessageDialog(const TForm* owner, const AnsiString& caption, const AnsiString& text)
{
    ShowMessageBox(owner, text, caption, TMessageBoxIcon::None);
}

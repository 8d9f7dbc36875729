/*
 * ShowMessage runs a MessageDialog with no icon, captioned with the application's title, or with
 * an empty caption when no Application exists.
 */
#include "MessageDialog.h"
#include "QtText.h"
#include "forms/Dialogs.h"
#include "forms/Forms.h"

void ShowMessage(const AnsiString& Msg)
{
    const AnsiString title = Application != nullptr ? Application->Title() : AnsiString();
    forms::MessageDialog dialog(forms::FromAnsi(title), forms::FromAnsi(Msg),
                                forms::DialogIcon::None, forms::DialogFont());
    dialog.Execute();
}

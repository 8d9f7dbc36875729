#include "MessageDialog.h"
#include "QtText.h"
#include "forms/Dialogs.h"
#include "forms/Forms.h"

void ShowMessage(const AnsiString& Msg)
{
    // A public entry point: the application object, while there is one, gives
    // the caption, the owner and the font.
    if (Application != nullptr) {
        Application->MessageBox(Msg, Application->Title(), TMessageBoxIcon::None);
        return;
    }
    forms::MessageDialog dialog(nullptr, QString(), forms::FromAnsi(Msg), forms::DialogIcon::None,
                                forms::DialogFont(nullptr));
    dialog.Execute();
}

#include "forms/Dialogs.h"
#include "Backend.h"
#include "forms/Forms.h"

void ShowMessage(const AnsiString& Msg)
{
    // A public entry point: the application object, while there is one, gives
    // the caption, and its main form the owner and the font.
    const TForm* mainForm = Application != nullptr ? Application->MainForm() : nullptr;
    forms::backend::ShowMessageDialog(mainForm, Application != nullptr ? Application->Title() : AnsiString(), Msg);
}

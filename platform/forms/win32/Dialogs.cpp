#include "FormWindow.h"
#include "MessageDialog.h"
#include "WideText.h"
#include "forms/Dialogs.h"
#include "forms/Forms.h"

void ShowMessage(const AnsiString& Msg)
{
    // A public entry point: the application object, while there is one, gives
    // the caption, and its main form the owner and the font.
    const TForm* mainForm = Application != nullptr ? Application->MainForm() : nullptr;
    HWND owner = mainForm != nullptr ? forms::win32::WindowOf(*mainForm).Handle() : nullptr;
    HFONT font = mainForm != nullptr ? forms::win32::WindowOf(*mainForm).Font() : nullptr;
    const std::wstring caption = Application != nullptr ? forms::win32::FromAnsi(Application->Title()) : L"";
    if (mainForm != nullptr)
        forms::win32::WindowOf(*mainForm).ModalOpening();
    forms::win32::RunMessageDialog(owner, caption, forms::win32::FromAnsi(Msg), font);
}

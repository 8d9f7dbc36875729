/*
 * Opens the message dialog for a form's window and font (or with no owner and a null font), after
 * ModalOpening has dropped what waits in the queue during a command.
 */
#include "Backend.h"
#include "FormWindow.h"
#include "MessageDialog.h"
#include "WideText.h"

void forms::backend::ShowMessageDialog(const TForm* owner, const AnsiString& caption, const AnsiString& text)
{
    HWND ownerWindow = owner != nullptr ? win32::WindowOf(*owner).Handle() : nullptr;
    HFONT font = owner != nullptr ? win32::WindowOf(*owner).Font() : nullptr;
    if (owner != nullptr)
        win32::WindowOf(*owner).ModalOpening();
    win32::RunMessageDialog(ownerWindow, win32::FromAnsi(caption), win32::FromAnsi(text), font);
}

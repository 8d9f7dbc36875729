// The application object's message loop over Qt's.

#include <QApplication>

#include "Backend.h"

void forms::backend::EnterUiThread()
{
    // The platform's COM initialisation has no counterpart here: nothing to do.
}

void forms::backend::RunMessageLoop(TForm& /*mainForm*/)
{
    QApplication::exec();
}

void forms::backend::EndMessageLoop(FormWindowBase* /*mainWindow*/)
{
    QApplication::quit();
}

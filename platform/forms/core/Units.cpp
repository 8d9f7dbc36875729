#include <clocale>

#include "Backend.h"
#include "forms/Forms.h"
#include "loader/ProcessSettings.h"
#include "text/AnsiText.h"

forms::PlatformUnits::PlatformUnits()
{
    // The run-time library: 8-bit text is in the codeset of the environment's
    // locale, fixed now for the life of the process; the backend adds what the
    // system needs besides. The loader takes these settings as the harness's
    // own and puts back whatever of them a library's code has changed.
    std::setlocale(LC_ALL, "");
    text::FixAnsiCodeset();
    backend::PrepareProcess();
    loader::KeepProcessSettings();

    // The forms library.
    toolkit_ = backend::StartToolkit();
    application_ = std::make_unique<TApplication>();
    Application = application_.get();

    // Dialogs need no initialisation of their own.
}

forms::PlatformUnits::~PlatformUnits()
{
    application_.reset();
    Application = nullptr;
    toolkit_.reset();
}

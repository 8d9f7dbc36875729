#include "Units.h"

#include <objbase.h>

#include <clocale>

#include "Win32.h"
#include "forms/Forms.h"
#include "loader/ProcessSettings.h"
#include "text/AnsiText.h"

namespace {

// Whether Application->Initialize entered the UI thread's COM apartment, so
// that the platform's units leave it at shutdown. COM's initialisation is the
// thread's and lasts until the matching uninitialisation: one flag says it.
bool enteredApartment = false;

}  // namespace

void forms::win32::EnterUiApartment()
{
    if (enteredApartment)
        return;
    // S_FALSE: the thread had the apartment already and must leave it once more as well.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    enteredApartment = SUCCEEDED(result);
}

struct forms::PlatformUnits::Toolkit {
    std::unique_ptr<TApplication> application;
};

forms::PlatformUnits::PlatformUnits() : toolkit_(std::make_unique<Toolkit>())
{
    // The run-time library: the C library's locale from the environment, and
    // the process's 8-bit text in its ANSI code page, fixed now for the life of
    // the process. The loader keeps the library search safe and puts the
    // locale back whenever a library's code has changed it. Windows has no
    // broken-pipe signal: a write to a closed pipe fails by itself.
    std::setlocale(LC_ALL, "");
    text::FixAnsiCodeset();
    loader::KeepProcessSettings();

    // The forms library.
    toolkit_->application = std::make_unique<TApplication>();
    Application = toolkit_->application.get();

    // Dialogs need no initialisation of their own.
}

forms::PlatformUnits::~PlatformUnits()
{
    toolkit_->application.reset();
    Application = nullptr;
    if (enteredApartment) {
        CoUninitialize();
        enteredApartment = false;
    }
}

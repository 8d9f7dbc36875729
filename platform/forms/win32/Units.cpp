// The Win32 side of the platform's units: the UI thread's COM apartment, which
// the toolkit's units leave at shutdown.

#include "Win32.h"

#include <objbase.h>

#include "Backend.h"

namespace {

// Whether Application->Initialize entered the UI thread's COM apartment, so
// that the platform's units leave it at shutdown. COM's initialisation is the
// thread's and lasts until the matching uninitialisation: one flag says it.
bool enteredApartment = false;

struct Win32Toolkit : forms::backend::Toolkit {
    ~Win32Toolkit() override
    {
        if (enteredApartment) {
            CoUninitialize();
            enteredApartment = false;
        }
    }
};

}  // namespace

void forms::backend::PrepareProcess()
{
    // The loader keeps the library search safe. Windows has no broken-pipe
    // signal: a write to a closed pipe fails by itself.
}

std::unique_ptr<forms::backend::Toolkit> forms::backend::StartToolkit()
{
    return std::make_unique<Win32Toolkit>();
}

void forms::backend::EnterUiThread()
{
    // Initialises COM for the thread as a single-threaded apartment, once.
    if (enteredApartment)
        return;
    // S_FALSE: the thread had the apartment already and must leave it once more as well.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    enteredApartment = SUCCEEDED(result);
}

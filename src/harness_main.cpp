// The harness's entry: the units initialise in their fixed order, then the main
// block creates the window and runs the message loop. The program reads no
// command line; leaving main finalises the units in reverse order.

#include <optional>

#include "TestDLL.h"
#include "forms/Forms.h"
#include "sharemem/ShareMem.h"

namespace {

// Start-up step 2: the shared memory manager, after the platform's units and
// before TestDLL. When its set-up fails, a box captioned "FastShareMem" shows
// why and the result is false: the program then ends before any window exists.
bool InitializeSharedMemoryManager(std::optional<sharemem::Unit>& sharedMemoryManager)
{
    try {
        sharedMemoryManager.emplace();
        return true;
    } catch (const sharemem::SetupError& e) {
        Application->MessageBox(e.what(), "FastShareMem", TMessageBoxIcon::Stop);
        return false;
    }
}

}  // namespace

int main()
{
    // Step 1: the platform's units: run-time library, forms library, dialogs.
    const forms::PlatformUnits platformUnits;

    // Step 2: the shared memory manager; it finalises before the platform's units.
    std::optional<sharemem::Unit> sharedMemoryManager;
    if (!InitializeSharedMemoryManager(sharedMemoryManager))
        return 1;

    // Step 3: TestDLL has no initialisation of its own.

    // Steps 4 to 6: the main block.
    return forms::RunMainBlock([] {
        Application->Initialize();
        Application->CreateForm(frmVorlask);
        Application->Run();
    });
    // Step 7, on the way out of main: the shared memory manager finalises, then
    // platformUnits destroys the window and finalises the platform's units.
}

// The harness's entry: the units initialise in their fixed order, then the main
// block creates the window and runs the message loop. The program reads no
// command line; leaving main finalises the units in reverse order.

#include "TestDLL.h"
#include "forms/Forms.h"

namespace {

// Start-up step 2: the shared memory manager, after the platform's units and
// before TestDLL. Its unit is not part of the program yet, so this step is empty.
void InitializeSharedMemoryManager() {}

}  // namespace

int main()
{
    // Step 1: the platform's units: run-time library, forms library, dialogs.
    const forms::PlatformUnits platformUnits;

    // Step 2: the shared memory manager.
    InitializeSharedMemoryManager();

    // Step 3: TestDLL has no initialisation of its own.

    // Steps 4 to 6: the main block.
    return forms::RunMainBlock([] {
        Application->Initialize();
        Application->CreateForm(frmVorlask);
        Application->Run();
    });
    // Step 7: platformUnits destroys the window and finalises the units.
}

#pragma once
// The loader's LoadLibraryA, GetProcAddress and FreeLibrary on Windows, which
// the three calls of loader/Loader.h forward to.
//
// A bare name that lies beside the executable is loaded by that full path,
// any other full path with its own folder first in the search for what it
// needs. The library's start-up and shutdown are marked for the fault guard,
// and the process's library settings are put back after each (LibraryCode.h).
// Right after the load the library's imports are redirected (Imports.h). A
// release removes what the library left behind (Leftovers.h), keeps it
// loaded while threads of its own still run, and unloads it on the loader's
// own thread with a time limit (Unload.h). What the user should hear of it
// goes to loader::TakeReleaseNotice.

struct HINSTANCE__;

namespace loader::win32 {

using AnyFunction = void (*)();

// Null, with the system's last error set, when the library cannot be loaded.
HINSTANCE__* OpenLibrary(const char* name);

AnyFunction ExportOf(HINSTANCE__* library, const char* name);

// False when the system refused the release, or the unload did not finish in time.
bool ReleaseLibrary(HINSTANCE__* library);

}  // namespace loader::win32

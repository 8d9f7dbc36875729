#pragma once
// What a library leaves in the process that would run its code after its
// unload, found and removed just before the release:
// - windows of the calling thread whose class's window procedure, or dialog
//   procedure, lies in the library: destroyed, with the library's classes;
// - windows of others whose window procedure the library replaced: their
//   class's procedure put back;
// - the timers, hooks and vectored exception handlers its imports made and
//   it did not remove (LibraryWatch.h): killed, unhooked and removed.
// The windows are looked through only when the library made windows or
// changed a window's value through its imports since its load, so that a
// release costs no listing of windows otherwise. Each kind found is told once
// per process (Notices.h). Runs on the thread that loaded and called the
// library, whose windows and timers these are.

#include <vector>

#include "LibraryWatch.h"

namespace loader::win32 {

// Removes what the library left, and hands back its threads that still run.
std::vector<OwnedHandle> RemoveLeftovers(HMODULE module);

}  // namespace loader::win32

#pragma once
// The system's FreeLibrary, run on a thread of the loader's own so that a
// library whose shutdown code never returns cannot freeze the thread that
// released it, and a library's last reference kept there until the threads
// it left running have ended.
//
// The releasing thread waits at most kUnloadLimit for the unload, and after
// the first 50 ms answers the messages sent to it meanwhile, which a
// library's shutdown may send to its windows. An unload that does not finish in time holds the system's loader
// lock for good: from then on Stuck() is true, the loader loads nothing
// more, and the process ends at the end of the C runtime's exit() with
// status 0, since the system's end of the process would wait for that lock. The library's shutdown then runs on the loader's thread, marked as a
// shutdown for the fault guard (LibraryPhase.h), with the process's library
// settings put back after it (LibraryCode.h).

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "LibraryWatch.h"

namespace loader::win32::unload {

inline constexpr std::chrono::milliseconds kUnloadLimit{5000};

enum class Outcome {
    Unloaded,     // the image is gone
    StillMapped,  // the system keeps it, for a reason of the library's
    TimedOut,     // the shutdown code has not returned within kUnloadLimit
};

// Starts the loader's thread, before any library is loaded, so that no
// library sees it attach.
void Start();

// Drops one reference with the system's FreeLibrary; `name` must outlive the call.
Outcome Release(HMODULE module, const char* name);

// True once an unload has not finished in time.
bool Stuck() noexcept;

// Keeps the reference until every one of the threads has ended, then drops
// it as Release does and calls `released` with the outcome, on the loader's
// thread.
void ReleaseAfter(HMODULE module, std::string name, std::vector<OwnedHandle> threads,
                  std::function<void(Outcome)> released);

}  // namespace loader::win32::unload

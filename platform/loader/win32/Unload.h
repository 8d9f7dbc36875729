#pragma once
// The system's FreeLibrary, run on a thread of the loader's own so that a
// library whose shutdown code never returns cannot freeze the thread that
// released it, and a library's last reference kept there until the threads
// it left running have ended.
//
// The releasing thread waits at most kUnloadLimit for the unload, and after
// the first 50 ms answers the messages sent to it meanwhile, which a
// library's shutdown may send to its windows. The shutdown runs on the
// loader's thread, marked as a shutdown for the fault guard (LibraryPhase.h),
// with the process's library settings put back after it (LibraryCode.h). An
// unload that never finishes holds the system's loader lock for good; what
// then is the caller's to decide.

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

// Drops one reference with the system's FreeLibrary; `name` must outlive the
// call. When the unload has not finished within kUnloadLimit, `atLimit` runs
// once on the releasing thread; when it says it did something to let the
// unload go on, the unload is waited for kGraceAfterLimit more.
Outcome Release(HMODULE module, const char* name, const std::function<bool()>& atLimit);

inline constexpr std::chrono::milliseconds kGraceAfterLimit{2000};

// Keeps the reference until every one of the threads has ended, then drops
// it as Release does and calls `released` with the outcome, on the loader's
// thread.
void ReleaseAfter(HMODULE module, std::string name, std::vector<OwnedHandle> threads,
                  std::function<void(Outcome)> released);

}  // namespace loader::win32::unload

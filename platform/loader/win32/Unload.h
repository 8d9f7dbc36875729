#pragma once
// The system's FreeLibrary with a time limit, and a library's last reference
// kept until the threads it left running have ended.
//
// The unload runs on the thread that releases the library, as a bare
// FreeLibrary does, so that the library's shutdown code runs where the
// library was used: marked as a shutdown for the fault guard
// (LibraryPhase.h), with the process's library settings put back after it
// (LibraryCode.h). A thread of the loader's own watches every unload in
// progress and costs the unload nothing but a lock. An unload that has not
// finished within kUnloadLimit gets its `atLimit`, on the watching thread,
// which may let the unload go on for kGraceAfterLimit more. One that still
// has not finished holds the system's loader lock for good, which every box,
// load and thread of the process would wait for: the process ends with a
// line that says so.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "LibraryWatch.h"

namespace loader::win32::unload {

inline constexpr std::chrono::milliseconds kUnloadLimit{5000};
inline constexpr std::chrono::milliseconds kGraceAfterLimit{2000};

enum class Outcome {
    Unloaded,     // the image is gone
    StillMapped,  // the system keeps it, for a reason of the library's
};

// What may let an unload that overran its limit go on: true when it did
// something to that end. Runs on the watching thread while the unloading
// thread is inside the system's loader, so it must not load, release or
// look up a library.
using AtLimit = std::function<bool()>;

// Starts the loader's watching thread, before any library is loaded, so
// that no library sees it attach.
void Start();

// Drops one reference with the system's FreeLibrary, on this thread; `name`
// must outlive the call.
Outcome Release(HMODULE module, const char* name, const AtLimit& atLimit);

// Keeps the reference until every one of the threads has ended, then drops
// it as Release does, on the loader's thread, and calls `released` with the
// outcome there.
void ReleaseAfter(HMODULE module, std::string name, std::vector<OwnedHandle> threads, AtLimit atLimit,
                  std::function<void(Outcome)> released);

}  // namespace loader::win32::unload

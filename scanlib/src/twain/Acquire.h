#pragma once
// Scanning one page through TWAIN, behind AcquirePage on Windows
// (Acquisition.h): a complete session from loading the data source manager
// to unloading it, with the source the setting names (its product name) or
// the manager's default, its own pixel type and resolution, no dialog of
// the source's, and the page by memory transfer. Throws the errors of
// TwainErrors.h and Errors.h, and std::bad_alloc, and nothing else; every
// step is undone whichever way the scan ends.
//
// A WM_QUIT that arrives while the scan waits for the page ends the session
// and is posted again, with its exit code, before QuitError is thrown.

#include <chrono>
#include <optional>
#include <string>

#include "Acquisition.h"

namespace scanlib::twain {

// How long a scan waits for the scanner to say that its page is ready: time
// for a sheet to be pulled in and a lamp to warm up.
inline constexpr std::chrono::seconds kPageWait{60};

// AcquirePage with another bound for the wait.
ScannedPage AcquirePage(const std::optional<std::string>& deviceName, std::chrono::milliseconds pageWait);

}  // namespace scanlib::twain

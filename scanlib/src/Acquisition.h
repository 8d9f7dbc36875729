#pragma once
// Scanning one page: a complete SANE session from sane_init to sane_exit, with
// the device's current settings (its own defaults, or what its configuration
// sets); on Windows a complete TWAIN session, from loading the data source
// manager to unloading it, with the source's current settings and the page by
// memory transfer (twain/). The page comes back with what the PDF and the
// report need.

#include <optional>
#include <string>

#include "Image.h"

namespace scanlib {

struct ScannedPage {
    std::string device;
    std::string mode;  // the device's own name for its scan mode
    double xDpi = 0;
    double yDpi = 0;
    Image image;
};

// Scans one page on the named device, or on the first local device SANE offers
// (the manager's default TWAIN source) when no name is given. Throws
// ScanError and its kinds.
ScannedPage AcquirePage(const std::optional<std::string>& deviceName);

}  // namespace scanlib

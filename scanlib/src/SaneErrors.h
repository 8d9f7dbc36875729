#pragma once
// The failures of SANE calls, with the device's status in words a user
// understands.

#include <sane/sane.h>

#include <string>

#include "Errors.h"

namespace scanlib {

// A SANE call on a device failed.
class DeviceError : public ScanError {
public:
    DeviceError(const std::string& device, const char* call, SANE_Status status);
    SANE_Status status() const { return status_; }
    const char* call() const { return call_; }

private:
    const char* call_;
    SANE_Status status_;
};

// The text for a SANE status, in words a user understands. SANE's own texts
// miss the statuses 12 (warming up) and 13 (locked for transport) and are
// terse; these cover every status.
std::string StatusText(SANE_Status status);

}  // namespace scanlib

/*
 * Turns SANE statuses into sentences a user can read and builds DeviceError from them. The error's
 * message names the device and the status text; the failing call's name and the raw status stay on
 * the error for the code that catches it.
 */
#include "SaneErrors.h"

namespace scanlib {

namespace {

// Statuses that sane/sane.h names only inside "#if 0", for later versions of
// SANE; backends return them all the same.
constexpr int kWarmingUp = 12;
// Both constants are plain ints, so they can sit among the case labels of StatusText's integer
// switch.
constexpr int kHardwareLocked = 13;

}  // namespace

// The message reads, for example, "Scanner test:0: the cover is open."; call_ keeps only the
// pointer, so the text it points to must outlive the error.
DeviceError::DeviceError(const std::string& device, const char* call, SANE_Status status)
    : ScanError("Scanner " + device + ": " + StatusText(status)), call_(call), status_(status)
{}

std::string StatusText(SANE_Status status)
{
    // The status is switched on as an int so that 12 and 13, which are not SANE_Status enumerators
    // here, can be matched.
    switch (static_cast<int>(status)) {
    case SANE_STATUS_GOOD:
        return "no error.";
    case SANE_STATUS_UNSUPPORTED:
        return "the operation is not supported.";
    case SANE_STATUS_CANCELLED:
        return "the scan was cancelled.";
    case SANE_STATUS_DEVICE_BUSY:
        return "the device is busy; try again later.";
    case SANE_STATUS_INVAL:
        return "the device cannot be used with these settings, or is not there.";
    case SANE_STATUS_EOF:
        return "the device sent no image.";
    case SANE_STATUS_JAMMED:
        return "the document feeder is jammed.";
    case SANE_STATUS_NO_DOCS:
        return "the document feeder is empty.";
    case SANE_STATUS_COVER_OPEN:
        return "the cover is open.";
    case SANE_STATUS_IO_ERROR:
        return "input/output error while talking to the device.";
    case SANE_STATUS_NO_MEM:
        return "out of memory.";
    case SANE_STATUS_ACCESS_DENIED:
        return "access to the device was denied.";
    case kWarmingUp:
        return "the lamp is warming up; try again in a moment.";
    case kHardwareLocked:
        return "the scanner is locked for transport; release the lock and try again.";
    default:
        // Any other value is shown by its number, for example 14 gives "unknown SANE status 14.".
        return "unknown SANE status " + std::to_string(static_cast<int>(status)) + ".";
    }
}

}  // namespace scanlib

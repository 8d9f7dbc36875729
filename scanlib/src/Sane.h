#pragma once
// The SANE resources one scan holds, each released by its destructor in the
// order that SANE needs: the scan before the device, the device before the
// session, the session before libsane's hold.
//
// Every call of the library is a complete SANE session (sane_init to sane_exit),
// because the host unloads the library after each call.
//
// Cancelling a scan is where libsane can deadlock: backends read the device on
// a thread of their own, which sane_cancel ends with an asynchronous
// pthread_cancel; caught inside malloc, that thread takes the heap's lock with
// it and the join in sane_cancel waits forever. The thread is safe to cancel
// once it has settled, blocked on its full pipe or finished. So a frame is
// always read to its end before the scan is cancelled, and a scan that failed
// in the middle of a frame gives the thread a moment to settle first.
//
// What this does not do: a backend whose sane_read blocks forever blocks the
// call with it; SANE offers no way to interrupt a blocking read.

#include <sane/sane.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace scanlib::sane {

// Keeps libsane loaded, with its symbols in the global scope, for as long as it
// lives. With the system's default configuration every backend that libsane
// loads would otherwise bring its own copy of the USB layer, whose descriptors
// leak until libusb aborts after a few dozen loads of this library.
class LibraryHold {
public:
    LibraryHold();
    ~LibraryHold();
    LibraryHold(const LibraryHold&) = delete;
    LibraryHold& operator=(const LibraryHold&) = delete;

private:
    void* handle_;
};

// sane_init and, when it goes away, sane_exit.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The name of the first local device SANE offers; throws NoScannerError.
    // Network backends are not asked: probing them stalls for seconds.
    std::string FirstLocalDevice() const;
};

// One option's value as read from a device.
struct OptionValue {
    SANE_Value_Type type;
    std::vector<SANE_Word> words;  // for SANE_TYPE_BOOL, INT and FIXED
    std::string text;              // for SANE_TYPE_STRING
};

// An open device: sane_open and, when it goes away, sane_close.
class Device {
public:
    explicit Device(std::string name);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    SANE_Handle handle() const { return handle_; }
    const std::string& name() const { return name_; }

    // The current value of the active option of this name, if the device has one.
    std::optional<OptionValue> Option(const char* optionName) const;

private:
    std::string name_;
    SANE_Handle handle_ = nullptr;
};

// The frames of one scan, from the first sane_start to sane_cancel.
class Scan {
public:
    explicit Scan(const Device& device) : device_(device) {}
    ~Scan();
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    // Starts the next frame and returns its parameters; throws DeviceError.
    SANE_Parameters StartFrame();

    // Reads up to `size` bytes of the current frame into `buffer`. Returns the
    // number of bytes read, which may be 0, or nothing at the end of the
    // frame; throws DeviceError.
    std::optional<std::size_t> Read(SANE_Byte* buffer, std::size_t size);

private:
    const Device& device_;
    bool started_ = false;
    bool inFrame_ = false;  // started and not read to its end
};

}  // namespace scanlib::sane

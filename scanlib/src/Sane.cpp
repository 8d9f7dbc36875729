#include "Sane.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "Errors.h"

namespace scanlib::sane {

namespace {

// How long a backend's reader thread is given to settle before a scan that
// failed in the middle of a frame is cancelled; it starts and fills its pipe
// within milliseconds.
constexpr auto kSettleTime = std::chrono::milliseconds(200);

}  // namespace

LibraryHold::LibraryHold()
    // RTLD_NOLOAD: this library links libsane, so it is loaded already; the
    // call only takes a reference and widens its symbols to the global scope.
    : handle_(::dlopen("libsane.so.1", RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD))
{
}

LibraryHold::~LibraryHold()
{
    if (handle_ != nullptr)
        ::dlclose(handle_);
}

Session::Session()
{
    SANE_Int version = 0;
    const SANE_Status status = ::sane_init(&version, nullptr);
    if (status != SANE_STATUS_GOOD)
        throw ScanError("SANE could not be started: " + StatusText(status));
}

Session::~Session()
{
    ::sane_exit();
}

std::string Session::FirstLocalDevice() const
{
    const SANE_Device** devices = nullptr;
    const SANE_Status status = ::sane_get_devices(&devices, SANE_TRUE);
    if (status != SANE_STATUS_GOOD)
        throw ScanError("The list of scanners could not be read: " + StatusText(status));
    if (devices == nullptr || devices[0] == nullptr || devices[0]->name == nullptr)
        throw NoScannerError("No scanner found. Connect a scanner, or name one in QUILMET_DEVICE.");
    return devices[0]->name;
}

Device::Device(std::string name) : name_(std::move(name))
{
    const SANE_Status status = ::sane_open(name_.c_str(), &handle_);
    if (status == SANE_STATUS_INVAL)
        throw NoScannerError("Scanner " + name_ + " not found.");
    if (status != SANE_STATUS_GOOD)
        throw DeviceError(name_, "sane_open", status);
}

Device::~Device()
{
    ::sane_close(handle_);
}

std::optional<OptionValue> Device::Option(const char* optionName) const
{
    for (SANE_Int index = 1;; ++index) {
        const SANE_Option_Descriptor* option = ::sane_get_option_descriptor(handle_, index);
        if (option == nullptr)
            return std::nullopt;
        if (option->name == nullptr || std::string_view(option->name) != optionName)
            continue;
        if (!SANE_OPTION_IS_ACTIVE(option->cap) || option->size <= 0)
            return std::nullopt;

        std::vector<SANE_Word> storage((static_cast<std::size_t>(option->size) + sizeof(SANE_Word) - 1)
                                       / sizeof(SANE_Word) + 1);
        if (::sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, storage.data(), nullptr)
            != SANE_STATUS_GOOD)
            return std::nullopt;

        OptionValue value{option->type, {}, {}};
        if (option->type == SANE_TYPE_STRING) {
            const char* text = reinterpret_cast<const char*>(storage.data());
            value.text.assign(text, ::strnlen(text, static_cast<std::size_t>(option->size)));
        } else {
            value.words.assign(storage.begin(),
                               storage.begin() + option->size / static_cast<SANE_Int>(sizeof(SANE_Word)));
        }
        return value;
    }
}

Scan::~Scan()
{
    if (!started_)
        return;
    if (inFrame_)
        std::this_thread::sleep_for(kSettleTime);
    // Ends the scan as SANE requires, also after the last frame was read; a
    // device closed while it still scans may keep a reader thread running
    // into code that sane_exit unloads.
    ::sane_cancel(device_.handle());
}

SANE_Parameters Scan::StartFrame()
{
    const SANE_Status status = ::sane_start(device_.handle());
    if (status != SANE_STATUS_GOOD)
        throw DeviceError(device_.name(), "sane_start", status);
    started_ = true;
    inFrame_ = true;

    SANE_Parameters parameters{};
    const SANE_Status got = ::sane_get_parameters(device_.handle(), &parameters);
    if (got != SANE_STATUS_GOOD)
        throw DeviceError(device_.name(), "sane_get_parameters", got);
    return parameters;
}

std::optional<std::size_t> Scan::Read(SANE_Byte* buffer, std::size_t size)
{
    const auto request = static_cast<SANE_Int>(std::min<std::size_t>(size, INT_MAX));
    SANE_Int length = 0;
    const SANE_Status status = ::sane_read(device_.handle(), buffer, request, &length);
    if (status == SANE_STATUS_EOF) {
        inFrame_ = false;
        return std::nullopt;
    }
    if (status != SANE_STATUS_GOOD)
        throw DeviceError(device_.name(), "sane_read", status);
    return static_cast<std::size_t>(std::max<SANE_Int>(length, 0));
}

}  // namespace scanlib::sane

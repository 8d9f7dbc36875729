#include "Sane.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "SaneErrors.h"

namespace scanlib::sane {

namespace {

// How long a backend's reader thread is given to settle before a scan that
// failed in the middle of a frame is cancelled; it starts and fills its pipe
// within milliseconds.
constexpr auto kSettleTime = std::chrono::milliseconds(200);

// How often a backend with non-blocking reads and no select descriptor is
// asked again when it had nothing.
constexpr auto kRetryInterval = std::chrono::milliseconds(5);

int MillisecondsUntil(Deadline deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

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

ReadThread::ReadThread(SANE_Handle handle) : handle_(handle), thread_([this] { Run(); }) {}

ReadThread::~ReadThread()
{
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ReadThread::Run()
{
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return quit_ || (buffer_ != nullptr && !result_); });
        if (buffer_ == nullptr)
            return;  // quit_ with no read asked for
        lock.unlock();
        SANE_Int length = 0;
        const SANE_Status status = ::sane_read(handle_, buffer_, size_, &length);
        lock.lock();
        result_ = Result{status, length};
        buffer_ = nullptr;
        changed_.notify_all();
    }
}

std::optional<ReadThread::Result> ReadThread::Read(SANE_Byte* buffer, SANE_Int size, Deadline deadline)
{
    std::unique_lock lock(mutex_);
    buffer_ = buffer;
    size_ = size;
    result_.reset();
    changed_.notify_all();
    if (!changed_.wait_until(lock, deadline, [this] { return result_.has_value(); }))
        return std::nullopt;
    return std::exchange(result_, std::nullopt);
}

void ReadThread::AwaitPending()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return buffer_ == nullptr; });
}

Scan::~Scan()
{
    if (!started_ || cancelled_)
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

    // How this frame's reads wait, asked again for each frame: SANE ties both
    // to the frame under way.
    nonBlocking_ = ::sane_set_io_mode(device_.handle(), SANE_TRUE) == SANE_STATUS_GOOD;
    SANE_Int fd = -1;
    selectFd_.reset();
    if (::sane_get_select_fd(device_.handle(), &fd) == SANE_STATUS_GOOD && fd >= 0)
        selectFd_ = fd;
    if (!nonBlocking_ && !selectFd_ && !reader_)
        reader_ = std::make_unique<ReadThread>(device_.handle());
    return parameters;
}

bool Scan::AwaitData(Deadline deadline) const
{
    pollfd ready{*selectFd_, POLLIN, 0};
    while (true) {
        const int got = ::poll(&ready, 1, MillisecondsUntil(deadline));
        if (got > 0)
            return true;
        if (got == 0)
            return false;
        if (errno != EINTR)
            return true;  // let sane_read tell what is wrong
    }
}

std::optional<ReadThread::Result> Scan::ReadOnce(SANE_Byte* buffer, SANE_Int size, Deadline deadline)
{
    if (selectFd_ && !AwaitData(deadline))
        return std::nullopt;
    if (!nonBlocking_ && !selectFd_)
        return reader_->Read(buffer, size, deadline);
    ReadThread::Result result{SANE_STATUS_GOOD, 0};
    result.status = ::sane_read(device_.handle(), buffer, size, &result.length);
    return result;
}

std::optional<std::size_t> Scan::Read(SANE_Byte* buffer, std::size_t size, Deadline deadline)
{
    const auto request = static_cast<SANE_Int>(std::min<std::size_t>(size, INT_MAX));
    while (true) {
        const std::optional<ReadThread::Result> result = ReadOnce(buffer, request, deadline);
        if (!result)
            Stall();
        if (result->status == SANE_STATUS_EOF) {
            inFrame_ = false;
            return std::nullopt;
        }
        if (result->status != SANE_STATUS_GOOD)
            throw DeviceError(device_.name(), "sane_read", result->status);
        if (result->length > 0)
            return static_cast<std::size_t>(result->length);
        if (std::chrono::steady_clock::now() >= deadline)
            Stall();
        if (!selectFd_)
            std::this_thread::sleep_for(kRetryInterval);
    }
}

void Scan::Stall()
{
    // The backend's reader has had the whole wait to settle.
    ::sane_cancel(device_.handle());
    cancelled_ = true;
    if (reader_)
        reader_->AwaitPending();
    throw StalledError("Scanner " + device_.name() + " stopped sending in the middle of the page.");
}

}  // namespace scanlib::sane

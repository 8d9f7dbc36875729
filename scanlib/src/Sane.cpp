#include "Sane.h"

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <thread>
#include <utility>

#include "SaneErrors.h"

namespace scanlib::sane {

namespace {

// How long the backend's threads may take to settle before a scan is
// cancelled: as long as a read may wait for data. Draining the rest of an A4
// frame from its pipe takes a fraction of a second.
constexpr auto kSettleLimit = std::chrono::seconds(20);

// The first and the longest pause between two looks at the backend's threads.
// A reader ends within microseconds of its last write.
constexpr auto kFirstLook = std::chrono::microseconds(50);
constexpr auto kLongestLook = std::chrono::milliseconds(2);

// How often a backend with non-blocking reads and no select descriptor is
// asked again when it had nothing.
constexpr auto kRetryInterval = std::chrono::milliseconds(5);

int MillisecondsUntil(Deadline deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// glibc unwinds a thread that ends through pthread_exit or a cancellation
// with libgcc_s, which it loads the first time (with dlopen, under the
// loader's lock) and keeps for the life of the process; backtrace goes through
// the same load. Loaded before SANE starts, it is there when a backend's
// reader ends, which then never takes the loader's lock for it.
void LoadUnwinder()
{
    void* frame = nullptr;
    ::backtrace(&frame, 1);
}

// Owns a file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

// Owns an open directory.
struct CloseDirectory {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, CloseDirectory>;

// The numbers that name the entries of a /proc folder, in order; empty when it
// cannot be read.
std::vector<long> NumberedEntries(const char* folder)
{
    std::vector<long> numbers;
    const Directory directory(::opendir(folder));
    if (!directory)
        return numbers;
    while (const dirent* entry = ::readdir(directory.get())) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0')
            numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<pid_t> ProcessThreads()
{
    const std::vector<long> numbers = NumberedEntries("/proc/self/task");
    return {numbers.begin(), numbers.end()};
}

// Whether some descriptor of this process other than `writer` reads the pipe
// that `writer` writes into.
bool PipeReadHere(int writer, const struct stat& pipe)
{
    for (const long number : NumberedEntries("/proc/self/fd")) {
        const int fd = static_cast<int>(number);
        struct stat other {};
        if (fd == writer || ::fstat(fd, &other) != 0)
            continue;
        const int flags = ::fcntl(fd, F_GETFL);
        if (other.st_dev == pipe.st_dev && other.st_ino == pipe.st_ino && flags >= 0 && (flags & O_ACCMODE) != O_WRONLY)
            return true;
    }
    return false;
}

// Whether `fd` writes into a pipe that this process also reads: the pipe
// between a backend's reader thread and its sane_read.
bool WritesIntoOwnPipe(int fd)
{
    struct stat pipe {};
    return ::fstat(fd, &pipe) == 0 && S_ISFIFO(pipe.st_mode) && PipeReadHere(fd, pipe);
}

// What a thread does, as far as an asynchronous cancellation is concerned.
enum class Activity {
    Ended,
    Busy,     // runs, or waits outside a system call or on a futex (a lock it may hold others under)
    Parked,   // sleeps in any other system call, where a cancellation leaves nothing locked
    Writing,  // sleeps in a write into a pipe of this process's own
};

struct ThreadActivity {
    Activity activity = Activity::Ended;
    int fd = -1;  // for Writing: the descriptor written to
};

// The thread's system call as /proc/<tid>/syscall tells it: "running" while
// it runs, "-1 ..." while it sleeps outside a system call, else the call's
// number and arguments. A thread that is gone, or a kernel that does not tell,
// counts as ended.
ThreadActivity ActivityOf(pid_t thread)
{
    std::array<char, 32> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/task/%d/syscall", static_cast<int>(thread));
    const Descriptor file(::open(path.data(), O_RDONLY | O_CLOEXEC));
    std::array<char, 256> text{};
    if (file.get() < 0 || ::read(file.get(), text.data(), text.size() - 1) <= 0)
        return {};
    char* end = nullptr;
    const long call = std::strtol(text.data(), &end, 10);
    if (end == text.data() || call < 0 || call == SYS_futex)
        return {Activity::Busy};
    if (call == SYS_write || call == SYS_writev) {
        const int fd = static_cast<int>(std::strtol(end, nullptr, 16));
        if (WritesIntoOwnPipe(fd))
            return {Activity::Writing, fd};
    }
    return {Activity::Parked};
}

// Read ends of the pipes that a backend's threads write into, opened anew
// through /proc/self/fd: reads on them never block, and while this lives each
// pipe keeps a reader, so that a write into it blocks instead of failing once
// the backend has closed its own read end.
class PipeDrain {
public:
    void Add(int writer)
    {
        struct stat pipe {};
        if (::fstat(writer, &pipe) != 0)
            return;
        for (const Reader& reader : readers_)
            if (reader.pipe == pipe.st_ino)
                return;
        std::array<char, 32> path{};
        std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", writer);
        Descriptor end(::open(path.data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (end.get() >= 0)
            readers_.push_back({pipe.st_ino, std::move(end)});
    }

    // Reads and drops what the pipes hold.
    void Discard()
    {
        std::array<char, 16384> scratch{};
        for (const Reader& reader : readers_)
            while (::read(reader.end.get(), scratch.data(), scratch.size()) > 0) {
            }
    }

    // Waits until a pipe has data or the time has passed.
    void Wait(std::chrono::microseconds time) const
    {
        std::vector<pollfd> watched;
        for (const Reader& reader : readers_)
            watched.push_back({reader.end.get(), POLLIN, 0});
        const timespec timeout{0, static_cast<long>(std::chrono::nanoseconds(time).count())};
        ::ppoll(watched.data(), watched.size(), &timeout, nullptr);
    }

private:
    struct Reader {
        ino_t pipe;
        Descriptor end;
    };
    std::vector<Reader> readers_;
};

// The threads in `after` that are not in `before`; both are sorted.
std::vector<pid_t> Started(const std::vector<pid_t>& before, const std::vector<pid_t>& after)
{
    std::vector<pid_t> started;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(started));
    return started;
}

// Waits until each of the threads has ended or is parked, and drops the ended
// ones from the list. A thread writing into a pipe of this process has not
// settled; with a drain, what it writes is read and dropped meanwhile, so that
// it can write the rest of its frame and end. False when the deadline came
// first.
bool Settle(std::vector<pid_t>& threads, PipeDrain* drain, Deadline deadline)
{
    std::chrono::microseconds pause = kFirstLook;
    while (true) {
        bool settled = true;
        std::erase_if(threads, [&](pid_t thread) {
            const ThreadActivity seen = ActivityOf(thread);
            if (seen.activity == Activity::Writing && drain != nullptr)
                drain->Add(seen.fd);
            settled = settled && (seen.activity == Activity::Ended || seen.activity == Activity::Parked);
            return seen.activity == Activity::Ended;
        });
        if (settled)
            return true;
        if (drain != nullptr)
            drain->Discard();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        pause = std::min(pause, std::chrono::ceil<std::chrono::microseconds>(deadline - now));
        if (drain != nullptr)
            drain->Wait(pause);
        else
            std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, kLongestLook);
    }
}

}  // namespace

LibraryHold::LibraryHold()
    // RTLD_NOLOAD: this library links libsane, so it is loaded already; the
    // call only takes a reference and widens its symbols to the global scope.
    : handle_(::dlopen("libsane.so.1", RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD))
{}

LibraryHold::~LibraryHold()
{
    if (handle_ != nullptr)
        ::dlclose(handle_);
}

Session::Session()
{
    LoadUnwinder();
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

        std::vector<SANE_Word> storage(
            (static_cast<std::size_t>(option->size) + sizeof(SANE_Word) - 1) / sizeof(SANE_Word) + 1);
        if (::sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, storage.data(), nullptr) != SANE_STATUS_GOOD)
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
    // Ends the scan as SANE requires, also after the last frame was read; a
    // device closed while it still scans may keep a reader thread running
    // into code that sane_exit unloads.
    if (started_ && !cancelled_)
        Cancel();
}

void Scan::Cancel()
{
    // The drain's read ends stay open until sane_cancel has returned, with
    // the backend's threads joined.
    PipeDrain drain;
    try {
        Settle(backendThreads_, &drain, std::chrono::steady_clock::now() + kSettleLimit);
    } catch (const std::bad_alloc&) {
        // Without memory to look at the threads, the cancel goes ahead as SANE has it.
    }
    ::sane_cancel(device_.handle());
}

SANE_Parameters Scan::StartFrame()
{
    const std::vector<pid_t> threadsBefore = ProcessThreads();
    const SANE_Status status = ::sane_start(device_.handle());
    // The threads that sane_start started read the frame for the backend.
    const std::vector<pid_t> started = Started(threadsBefore, ProcessThreads());
    backendThreads_.insert(backendThreads_.end(), started.begin(), started.end());
    if (status != SANE_STATUS_GOOD)
        throw DeviceError(device_.name(), "sane_start", status);
    started_ = true;

    SANE_Parameters parameters{};
    const SANE_Status got = ::sane_get_parameters(device_.handle(), &parameters);
    if (got != SANE_STATUS_GOOD)
        throw DeviceError(device_.name(), "sane_get_parameters", got);
    frameLeft_.reset();
    if (parameters.lines > 0 && parameters.bytes_per_line > 0)
        frameLeft_ = static_cast<std::size_t>(parameters.lines) * static_cast<std::size_t>(parameters.bytes_per_line);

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

SANE_Int Scan::NextRequest(std::size_t size, Deadline deadline)
{
    std::size_t request = std::min<std::size_t>(size, INT_MAX);
    if (frameLeft_ && *frameLeft_ > 1)
        return static_cast<SANE_Int>(std::min(request, *frameLeft_ - 1));
    // The read that takes the frame's last byte is the one in which the
    // backend stops its reader: the reader must have ended, or be parked, by then.
    if (frameLeft_ && *frameLeft_ == 1)
        Settle(backendThreads_, nullptr, deadline);
    return static_cast<SANE_Int>(request);
}

std::optional<std::size_t> Scan::Read(SANE_Byte* buffer, std::size_t size, Deadline deadline)
{
    while (true) {
        const std::optional<ReadThread::Result> result = ReadOnce(buffer, NextRequest(size, deadline), deadline);
        if (!result)
            Stall();
        if (result->status == SANE_STATUS_EOF)
            return std::nullopt;
        if (result->status != SANE_STATUS_GOOD)
            throw DeviceError(device_.name(), "sane_read", result->status);
        if (result->length > 0) {
            const auto length = static_cast<std::size_t>(result->length);
            if (frameLeft_)
                *frameLeft_ -= std::min(*frameLeft_, length);
            return length;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            Stall();
        if (!selectFd_)
            std::this_thread::sleep_for(kRetryInterval);
    }
}

void Scan::Stall()
{
    Cancel();
    cancelled_ = true;
    if (reader_)
        reader_->AwaitPending();
    throw StalledError("Scanner " + device_.name() + " stopped sending in the middle of the page.");
}

}  // namespace scanlib::sane

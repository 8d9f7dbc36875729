#pragma once
// The SANE resources one scan holds, each released by its destructor in the
// order that SANE needs: the scan before the device, the device before the
// session, the session before libsane's hold.
//
// Every call of the library is a complete SANE session (sane_init to sane_exit),
// because the host unloads the library after each call.
//
// Backends read the device on a thread of their own (Debian's libsane runs
// sanei_thread on pthreads), which writes the frame into a pipe that sane_read
// reads. The backend stops that thread at the end of each frame, inside the
// sane_read that takes the frame's last byte, and in sane_cancel, with an
// asynchronous pthread_cancel: wherever the thread is, it unwinds and ends,
// and a lock it holds stays locked for good. It holds most as it ends: it
// frees its picture buffer, and the first thread of a process to end through
// pthread_exit has glibc load libgcc_s for the unwinding, under the loader's
// lock, which sane_exit's dlclose then waits for forever. A reader woken by
// the backend closing the pipe in sane_cancel runs into strerror and malloc.
// So no backend thread is cancelled while it runs:
//
// - The session has glibc load its unwinder before SANE starts; glibc keeps
//   it for the life of the process.
// - The read that takes the last byte of a frame whose length is known comes
//   only once every thread that sane_start started has ended, or sleeps in a
//   system call other than a futex wait (a lock, under which it may hold
//   another) or a write into a pipe of this process.
// - Before sane_cancel, what those threads write into such pipes is read and
//   dropped until they have ended or sleep likewise, and a read end of each
//   such pipe stays open across the cancel, so that the backend closing its
//   own end cannot wake a writer into its error path.
//
// A thread's state comes from /proc/self/task/<id>/syscall; where the kernel
// does not tell, the scan does not wait. Each wait ends at the read's deadline,
// after which the backend's cancel goes ahead as before.
//
// No read waits longer than its deadline. Where the backend offers a select
// descriptor, the read waits on it with poll; where it offers non-blocking
// reads only, it asks again every few milliseconds; else sane_read runs on a
// thread of the scan's own, and a read still blocked at the deadline is ended
// with sane_cancel, which SANE allows from any thread at any time. A backend
// that ignores that cancel as well keeps the call waiting for its read.

#include <sane/sane.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// sane_init and, when it goes away, sane_exit. Before sane_init it has glibc
// load libgcc_s for the unwinding of ending threads, which glibc keeps for the
// life of the process.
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

using Deadline = std::chrono::steady_clock::time_point;

// sane_read on a thread of its own, for backends whose reads can only block:
// the caller waits for each read with a deadline.
class ReadThread {
public:
    explicit ReadThread(SANE_Handle handle);
    ~ReadThread();  // waits for a read still under way
    ReadThread(const ReadThread&) = delete;
    ReadThread& operator=(const ReadThread&) = delete;

    struct Result {
        SANE_Status status;
        SANE_Int length;
    };

    // Reads into `buffer`, which must stay valid until the read has ended;
    // nothing when the deadline came first, and the read then goes on.
    std::optional<Result> Read(SANE_Byte* buffer, SANE_Int size, Deadline deadline);

    // Waits until a read that outlived its deadline has ended.
    void AwaitPending();

private:
    void Run();

    SANE_Handle handle_;
    std::mutex mutex_;
    std::condition_variable changed_;
    SANE_Byte* buffer_ = nullptr;  // the read asked for, while it waits or runs
    SANE_Int size_ = 0;
    std::optional<Result> result_;
    bool quit_ = false;
    std::thread thread_;  // last: it starts once the rest is set up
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
    // number of bytes read, more than 0, or nothing at the end of the frame.
    // Throws DeviceError, or StalledError when no byte came before the
    // deadline; the scan is cancelled then. The read that takes a frame's last
    // byte waits until the backend's threads have settled.
    std::optional<std::size_t> Read(SANE_Byte* buffer, std::size_t size, Deadline deadline);

private:
    // Waits for the select descriptor until the deadline; false when it passed.
    bool AwaitData(Deadline deadline) const;
    // How much the next read asks for: never the frame's last byte together
    // with others, and that byte only once the backend's threads have settled.
    SANE_Int NextRequest(std::size_t size, Deadline deadline);
    // One sane_read, on the read thread when the backend's reads block.
    std::optional<ReadThread::Result> ReadOnce(SANE_Byte* buffer, SANE_Int size, Deadline deadline);
    [[noreturn]] void Stall();
    // sane_cancel, once the backend's threads have settled.
    void Cancel();

    const Device& device_;
    std::vector<pid_t> backendThreads_;     // started by sane_start, not yet seen to end
    std::optional<std::size_t> frameLeft_;  // bytes of the frame not yet read, when its length is known
    bool started_ = false;
    bool cancelled_ = false;
    bool nonBlocking_ = false;
    std::optional<int> selectFd_;
    std::unique_ptr<ReadThread> reader_;  // only for backends whose reads block
};

}  // namespace scanlib::sane

/*
 * Creates the PDF in the target folder relative to an O_PATH descriptor of that folder: first as
 * an unnamed O_TMPFILE file, or, where that is not supported, as a hidden mkostemps file. Write
 * fills buffer_, and Flush writes it out with SIGXFSZ blocked. Commit must come last: it flushes,
 * syncs and links the file under the first free name. The destructor removes only the temporary
 * name, so a file that was never linked leaves nothing behind.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Errors.h"

namespace scanlib {

namespace {

// Blocks SIGXFSZ in this thread while it lives, so that a write past the
// file-size limit fails with EFBIG; a SIGXFSZ raised meanwhile is discarded.
class FileSizeSignalBlock {
public:
    // The previous mask is saved so that the destructor can restore it exactly.
    FileSizeSignalBlock()
    {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGXFSZ);
        ::pthread_sigmask(SIG_BLOCK, &signal_, &previous_);
    }
    ~FileSizeSignalBlock()
    {
        if (sigismember(&previous_, SIGXFSZ))
            return;  // the caller blocks it already and handles it itself
        sigset_t pending;
        // A SIGXFSZ still pending came from this thread's writes; sigtimedwait with a zero timeout
        // takes it without waiting, before the restored mask would deliver it and let its default
        // action end the process.
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
            const timespec now{};
            ::sigtimedwait(&signal_, nullptr, &now);
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    FileSizeSignalBlock(const FileSizeSignalBlock&) = delete;
    FileSizeSignalBlock& operator=(const FileSizeSignalBlock&) = delete;

private:
    sigset_t signal_{};
    sigset_t previous_{};
};

bool LacksTemporaryFiles(int error)
{
    // What open(O_TMPFILE) reports where the file system or the kernel lacks it.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        // Release leaves the source empty, so its destructor will not close the descriptor that
        // moved here.
        fd_ = other.Release();
    }
    return *this;
}

int FileDescriptor::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

OutputFile::OutputFile(std::filesystem::path folder) : folder_(std::move(folder))
{
    const std::string where = "The PDF cannot be created in " + folder_.string();
    // The temporary file and its final name are both resolved against this descriptor, never
    // against the path again.
    directory_ = FileDescriptor(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory_)
        throw OutputError(where, "open", errno);

    file_ = FileDescriptor(::openat(directory_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (!file_ && LacksTemporaryFiles(errno)) {
        std::string path = (folder_ / ".quilmet-XXXXXX.part").string();
        // The 5 is the length of the ".part" suffix, which keeps mkostemps replacing only the six
        // X's before it.
        file_ = FileDescriptor(::mkostemps(path.data(), 5, O_CLOEXEC));
        if (file_)
            temporaryName_ = std::filesystem::path(path).filename().string();
    }
    if (!file_)
        throw OutputError(where, "open", errno);
    buffer_.reserve(kBufferSize);
}

OutputFile::~OutputFile()
{
    // After a successful Commit the final name is a second link, so removing the temporary one
    // keeps the file; an O_TMPFILE file needs no removal, since it disappears on close unless it
    // was linked.
    if (temporaryName_)
        ::unlinkat(directory_.get(), temporaryName_->c_str(), 0);
}

void OutputFile::Flush()
{
    const FileSizeSignalBlock block;
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t written = ::write(file_.get(), data, left);
        if (written < 0 && errno == EINTR)
            continue;
        // A write that returns 0 for a non-empty request is reported as ENOSPC; EFBIG from the
        // blocked signal arrives here as errno.
        if (written <= 0)
            throw OutputError("The PDF cannot be written in " + folder_.string(), "write",
                              written < 0 ? errno : ENOSPC);
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    buffer_.clear();
}

std::filesystem::path OutputFile::Commit(const std::string& stem)
{
    Flush();
    // Some file systems report a full disk only when the data reaches it.
    if (::fdatasync(file_.get()) != 0)
        throw OutputError("The PDF cannot be written in " + folder_.string(), "fdatasync", errno);
    // For stem "scan" this tries scan.pdf, scan-2.pdf, up to scan-1000.pdf; any error other than
    // EEXIST ends the search at once.
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string name = NameFor(stem, attempt);
        if (Link(name))
            return folder_ / name;
        if (errno != EEXIST)
            throw OutputError("The PDF cannot be saved in " + folder_.string(), "linkat", errno);
    }
    throw OutputError("The PDF cannot be saved in " + folder_.string(), "linkat", EEXIST);
}

bool OutputFile::Link(const std::string& name)
{
    if (temporaryName_)
        return ::linkat(directory_.get(), temporaryName_->c_str(), directory_.get(), name.c_str(), 0) == 0;
    // Linking through /proc needs no privilege, unlike AT_EMPTY_PATH.
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    if (::linkat(AT_FDCWD, self.c_str(), directory_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // ENOENT, as where /proc is not mounted, falls back to AT_EMPTY_PATH, which may need
    // privilege; any other failure goes to Commit.
    if (errno != ENOENT)
        return false;
    return ::linkat(file_.get(), "", directory_.get(), name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace scanlib

/*
 * Runs a callable in a forked child and reports how the child ended and what it wrote to standard
 * error. RunInChild opens a close-on-exec pipe and forks; the child, in RunBody, points standard
 * error at the pipe's write end, turns off core files, runs the body and leaves by _exit. The
 * parent closes its own write end, reads the pipe to end-of-file, then waits on the child and
 * reaps it, with both steps held to one deadline. FileDescriptor and Child release what they own
 * on every path, so a throw closes the pipe and kills and reaps the child.
 */
#include "ForkedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// Reads errno, so it must come straight after the failing call, before anything else can change
// errno.
[[noreturn]] void Fail(const std::string& call)
{
    throw ChildError(call + ": " + std::strerror(errno));
}

// Owns one file descriptor.
class FileDescriptor {
public:
    // -1 means nothing is owned, and Close resets to it, so closing twice does nothing.
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Close(); }
    int get() const { return fd_; }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Owns a forked child: one that has not been reaped when this goes away is
// killed and reaped, so no test leaves a process behind.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // pid_ is still positive only when Wait has not reaped the child; the loop retries waitpid
    // when a signal interrupts it.
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Waits until the child has ended or the deadline has passed.
    int Wait(std::chrono::steady_clock::time_point deadline)
    {
        // A pidfd turns readable once the child ends, so poll can wait for that with a timeout,
        // which a plain waitpid cannot.
        const FileDescriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
        if (ended.get() < 0)
            Fail("pidfd_open");
        for (;;) {
            // Recomputed on each pass so that retries never stretch the deadline; under 1 ms left
            // truncates to 0 and counts as overrun.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw ChildError("the child did not end in time");
            pollfd watch{ended.get(), POLLIN, 0};
            const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR)
                Fail("poll");
            if (ready > 0)
                break;
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR)
                Fail("waitpid");
        }
        // Marks the child as reaped so the destructor neither kills nor waits again.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

// Reads the pipe until every writer has closed it or the deadline passes.
std::string ReadUntilClosed(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw ChildError("the child did not end in time; it wrote: " + text);
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            Fail("poll");
        // A timeout or an interrupted poll goes back round to check the deadline.
        if (ready <= 0)
            continue;
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        // A read of 0 is end-of-file: every write end is closed.
        if (count == 0)
            return text;
        if (count < 0 && errno != EINTR)
            Fail("read");
        if (count > 0)
            text.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

// The child's side: never returns.
[[noreturn]] void RunBody(const std::function<void()>& body, int errorsFd)
{
    // A child killed by a signal then leaves no core file.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(errorsFd, STDERR_FILENO);
    // Any exception the body lets out becomes exit code 70; _exit skips the exit handlers the
    // child inherited from the parent.
    try {
        body();
    } catch (...) {
        ::_exit(70);
    }
    ::_exit(0);
}

}  // namespace

ChildEnd RunInChild(const std::function<void()>& body, std::chrono::milliseconds timeLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        Fail("pipe2");
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    const pid_t pid = ::fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0)
        RunBody(body, writeEnd.get());
    Child child(pid);
    // Without this the parent keeps a write end open, the pipe never reaches end-of-file, and the
    // read runs to the deadline.
    writeEnd.Close();

    ChildEnd end;
    // Reading comes first: a child that fills the pipe blocks on its write and would never end
    // while the parent only waited.
    end.errors = ReadUntilClosed(readEnd.get(), deadline);
    const int status = child.Wait(deadline);
    // A child that exits gets signal 0; a child killed by a signal gets exitCode -1.
    end.exited = WIFEXITED(status);
    end.exitCode = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <span>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Throws the failure of a call, with the error's text.
[[noreturn]] void Fail(const std::string& call, int error)
{
    throw ChildError(call + ": " + std::strerror(error));
}

// Returns the time left until the deadline, never less than zero.
std::chrono::milliseconds Left(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds::zero());
}

// Owns one file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Close(); }
    int get() const { return fd_; }
    void Reset(int fd)
    {
        Close();
        fd_ = fd;
    }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Owns both ends of a pipe; neither end is inherited across exec.
struct Pipe {
    Pipe()
    {
        std::array<int, 2> ends{};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0)
            Fail("pipe2", errno);
        readEnd.Reset(ends[0]);
        writeEnd.Reset(ends[1]);
    }

    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

// Owns a started child: one that has not been reaped when this goes away is
// killed and reaped, so no test leaves a process behind.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (pid_ > 0)
            Kill();
    }

    // Waits until the child has ended or the deadline has passed. It returns
    // true, with the wait status, once the child has ended and been reaped.
    bool Wait(Clock::time_point deadline, int& status)
    {
        const FileDescriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
        if (ended.get() < 0)
            Fail("pidfd_open", errno);
        for (;;) {
            pollfd watch{ended.get(), POLLIN, 0};
            const int ready = ::poll(&watch, 1, static_cast<int>(Left(deadline).count()));
            if (ready < 0 && errno != EINTR)
                Fail("poll", errno);
            if (ready > 0)
                break;
            if (ready == 0)
                return false;
        }
        Reap(status);
        return true;
    }

    // Kills the child and reaps it.
    void Kill()
    {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    void Reap(int& status)
    {
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR)
                Fail("waitpid", errno);
        }
        pid_ = -1;
    }

    pid_t pid_;
};

// Pairs a pipe from the child with the text read from it so far.
struct Drain {
    int fd;
    std::string* text;
};

// Reads every pipe until the child's side of each is closed or the deadline
// passes. It returns false when the deadline passed first.
bool ReadUntilClosed(std::span<const Drain> drains, Clock::time_point deadline)
{
    std::vector<pollfd> watches;
    for (const Drain& drain : drains)
        watches.push_back({drain.fd, POLLIN, 0});
    std::size_t open = watches.size();
    std::array<char, 4096> chunk{};
    while (open > 0) {
        const int ready = ::poll(watches.data(), watches.size(), static_cast<int>(Left(deadline).count()));
        if (ready < 0 && errno != EINTR)
            Fail("poll", errno);
        if (ready == 0)
            return false;
        if (ready < 0)
            continue;
        for (std::size_t i = 0; i < watches.size(); ++i) {
            if (watches[i].fd < 0 || watches[i].revents == 0)
                continue;
            const ssize_t count = ::read(watches[i].fd, chunk.data(), chunk.size());
            if (count < 0 && errno != EINTR)
                Fail("read", errno);
            if (count > 0)
                drains[i].text->append(chunk.data(), static_cast<std::size_t>(count));
            if (count == 0) {
                // A negative descriptor makes poll skip this pipe from now on.
                watches[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

// Runs the parent's side, shared by both kinds of child: reads the pipes to
// their end, waits for the child to end, and kills it when it overruns the
// deadline.
void Finish(Child& child, std::span<const Drain> drains, Clock::time_point deadline, ChildOutcome& outcome)
{
    int status = 0;
    if (!ReadUntilClosed(drains, deadline) || !child.Wait(deadline, status)) {
        child.Kill();
        outcome.timedOut = true;
        return;
    }
    outcome.exited = WIFEXITED(status);
    outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Owns the file actions handed to posix_spawn.
class SpawnActions {
public:
    SpawnActions()
    {
        if (const int error = posix_spawn_file_actions_init(&actions_); error != 0)
            Fail("posix_spawn_file_actions_init", error);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Points at each string, in the null-terminated form that posix_spawn takes.
std::vector<char*> NullTerminated(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Writes all of the text, or as much as the pipe takes before it fails.
void WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

// Ends the child after sending back its report; nothing of the parent's
// at-exit work may run in the child.
[[noreturn]] void SendAndExit(int reportFd, const std::string& report, int exitCode)
{
    WriteAll(reportFd, report);
    ::_exit(exitCode);
}

// Runs the child's side of RunBodyInChild and never returns. The child ends
// inside the handlers, so that even an unwinding that must not be stopped
// ends it there.
[[noreturn]] void RunBody(const std::function<std::string()>& body, int reportFd, int errorsFd)
{
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(errorsFd, STDERR_FILENO);
    std::string report;
    try {
        report = body();
    } catch (const std::exception& e) {
        SendAndExit(reportFd, e.what(), kBodyThrew);
    } catch (...) {
        SendAndExit(reportFd, "an exception of unknown type", kBodyThrew);
    }
    SendAndExit(reportFd, report, 0);
}

}  // namespace

ChildOutcome RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& workingDirectory, const std::vector<std::string>& environment,
                        std::chrono::milliseconds timeLimit)
{
    const auto deadline = Clock::now() + timeLimit;
    Pipe output;

    SpawnActions actions;
    if (const int error = posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.c_str()); error != 0)
        Fail("posix_spawn_file_actions_addchdir_np", error);
    for (const int target : {STDOUT_FILENO, STDERR_FILENO}) {
        if (const int error = posix_spawn_file_actions_adddup2(actions.get(), output.writeEnd.get(), target);
            error != 0)
            Fail("posix_spawn_file_actions_adddup2", error);
    }

    std::vector<std::string> argumentStrings{program.string()};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentStrings = environment;
    const std::vector<char*> argv = NullTerminated(argumentStrings);
    const std::vector<char*> envp = NullTerminated(environmentStrings);

    pid_t pid = -1;
    if (const int error = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
        error != 0)
        Fail("posix_spawn " + program.string(), error);
    Child child(pid);
    output.writeEnd.Close();

    ChildOutcome outcome;
    const std::array drains{Drain{output.readEnd.get(), &outcome.output}};
    Finish(child, drains, deadline, outcome);
    return outcome;
}

ChildOutcome RunBodyInChild(const std::function<std::string()>& body, std::chrono::milliseconds timeLimit)
{
    const auto deadline = Clock::now() + timeLimit;
    Pipe report;
    Pipe errors;

    const pid_t pid = ::fork();
    if (pid < 0)
        Fail("fork", errno);
    if (pid == 0)
        RunBody(body, report.writeEnd.get(), errors.writeEnd.get());
    Child child(pid);
    report.writeEnd.Close();
    errors.writeEnd.Close();

    ChildOutcome outcome;
    const std::array drains{Drain{report.readEnd.get(), &outcome.report}, Drain{errors.readEnd.get(), &outcome.output}};
    Finish(child, drains, deadline, outcome);
    return outcome;
}

std::string Describe(const ChildOutcome& outcome)
{
    std::string text;
    if (outcome.timedOut) {
        text = "timed out";
    } else if (outcome.signal != 0) {
        text = "killed by signal " + std::to_string(outcome.signal);
        if (const char* name = sigabbrev_np(outcome.signal))
            text += std::string(" (") + name + ")";
    } else {
        text = "exited with " + std::to_string(outcome.exitCode);
    }
    if (!outcome.output.empty())
        text += ", after writing:\n" + outcome.output;
    return text;
}

}  // namespace testing_support

/*
 * Starts a program through posix_spawn with its standard output and standard error joined on one
 * pipe, collects what it writes until the pipe closes, then reaps it for its exit code. RunChild
 * builds the spawn's file actions and argument and environment arrays, spawns, hands the process
 * id to Child, and reads with ReadUntilClosed against one deadline. FileDescriptor, SpawnActions
 * and Child release the pipe ends, the spawn actions and the process on every exit path, so a
 * throw after the spawn still kills and reaps the child.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

// Turns an errno-style code into a ChildError naming the call, such as "pipe2: " followed by
// strerror's text.
[[noreturn]] void Fail(const std::string& call, int error)
{
    throw ChildError(call + ": " + std::strerror(error));
}

// Owns one file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Close(); }
    int get() const { return fd_; }
    // Resetting to -1 makes a second Close, and the destructor after an explicit Close, do
    // nothing.
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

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

// Owns a running child: one that is still running when this goes away is
// killed and reaped, so no test leaves a process behind.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A live pid here means RunChild threw after the spawn, for example at the read deadline; this
    // is how an overrunning child is killed.
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Reap();
        }
    }

    // Waits for the child, which has closed its output, and returns its exit code.
    int Reap()
    {
        int status = 0;
        // Retries on EINTR; any other failure throws.
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR)
                Fail("waitpid", errno);
        }
        // Marks the child gone so the destructor neither kills nor reaps it again.
        pid_ = -1;
        // A child ended by a signal, such as the SIGKILL above, yields -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_;
};

// The pointers point into the strings' own buffers, so the strings must outlive the result and
// stay unresized; the trailing nullptr ends the list as exec expects.
std::vector<char*> NullTerminated(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Reads the pipe until the child closes it or the deadline passes.
std::string ReadUntilClosed(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::string output;
    std::array<char, 4096> chunk{};
    for (;;) {
        // Recomputed on each pass so retries after EINTR or an empty poll still count against the
        // one deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw ChildError("child did not finish in time; output so far: " + output);
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            Fail("poll", errno);
        // A poll timeout or interruption goes back to the deadline check instead of reading.
        if (ready <= 0)
            continue;
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        // End of file comes only once every copy of the write end is closed.
        if (count == 0)
            return output;
        if (count < 0 && errno != EINTR)
            Fail("read", errno);
        if (count > 0)
            output.append(chunk.data(), static_cast<size_t>(count));
    }
}

}  // namespace

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::filesystem::path& workingDirectory, const std::vector<std::string>& environment,
                     std::chrono::milliseconds timeLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    std::array<int, 2> ends{};
    // O_CLOEXEC keeps both ends out of the child's exec; the dup2 copies onto its standard output
    // and error are not close-on-exec, so only those stay open there.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        Fail("pipe2", errno);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    SpawnActions actions;
    if (const int error = posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.c_str()); error != 0)
        Fail("posix_spawn_file_actions_addchdir_np", error);
    // Both targets get the same write end, so the two streams interleave in the order the child
    // writes them.
    for (const int target : {STDOUT_FILENO, STDERR_FILENO}) {
        if (const int error = posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), target); error != 0)
            Fail("posix_spawn_file_actions_adddup2", error);
    }

    std::vector<std::string> argumentStrings{program.string()};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    // Copied because NullTerminated needs mutable strings that live until the spawn.
    std::vector<std::string> environmentStrings = environment;
    const std::vector<char*> argv = NullTerminated(argumentStrings);
    const std::vector<char*> envp = NullTerminated(environmentStrings);

    pid_t pid = -1;
    if (const int error = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
        error != 0)
        Fail("posix_spawn " + program.string(), error);
    // Wrapped at once so any later throw kills and reaps the child.
    Child child(pid);
    // The parent must drop its own write end, or the read would never see end of file.
    writeEnd.Close();

    ChildResult result;
    result.output = ReadUntilClosed(readEnd.get(), deadline);
    result.exitCode = child.Reap();
    return result;
}

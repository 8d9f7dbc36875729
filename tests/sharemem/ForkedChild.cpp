/*
 * Runs a function in a forked child process and brings back its text report and how it ended, all
 * within one time limit. The child writes its report to a pipe and leaves with _exit: status 0
 * after a normal return, or status 2 with the exception's message after a throw. The parent reads
 * the pipe until end of file and then reaps the child. Both steps share the deadline that
 * RunInChild sets once at the start. If either step runs past it, the child is killed with SIGKILL
 * and the outcome is marked timed out. Describe turns an outcome into a short phrase.
 */
#include "ForkedChild.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* call)
{
    // Reads errno, so it must be called straight after the failing call, before anything else can
    // change errno.
    throw std::runtime_error(std::string(call) + ": " + std::strerror(errno));
}

void WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        // A zero write or a non-EINTR error drops the rest of the report silently, so the parent
        // sees a shorter text instead of an error.
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

[[noreturn]] void RunBody(const std::function<std::string()>& body, int fd)
{
    int status = 0;
    std::string report;
    try {
        report = body();
    } catch (const std::exception& e) {
        report = e.what();
        status = 2;
    } catch (...) {
        report = "an exception of unknown type";
        status = 2;
    }
    WriteAll(fd, report);
    // Nothing of the parent's at-exit work may run in the child.
    ::_exit(status);
}

// Reads until the child closes its end; false when the deadline passed first.
bool ReadReport(int fd, Clock::time_point deadline, std::string& report)
{
    char chunk[4096];
    for (;;) {
        // The time left is worked out again on each round, so retries after EINTR and partial
        // reads all count against the same deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            Fail("poll");
        // A poll timeout or an EINTR both loop back, and the next round then returns false if the
        // deadline has passed.
        if (ready <= 0)
            continue;
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        // End of file means every write end is closed, which includes the child's copy when it
        // exits.
        if (count == 0)
            return true;
        if (count < 0 && errno != EINTR)
            Fail("read");
        if (count > 0)
            report.append(chunk, static_cast<std::size_t>(count));
    }
}

// Reaps the child, waiting until the deadline; false when it was still running.
bool Reap(pid_t pid, Clock::time_point deadline, int& status)
{
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            Fail("waitpid");
        if (Clock::now() >= deadline)
            return false;
        // waitpid has no timeout of its own, so this loop checks about every 5 ms until the
        // deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

ChildOutcome RunInChild(const std::function<std::string()>& body, std::chrono::milliseconds timeLimit)
{
    const auto deadline = Clock::now() + timeLimit;
    int ends[2];
    if (::pipe(ends) != 0)
        Fail("pipe");
    const pid_t pid = ::fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        ::close(ends[0]);
        RunBody(body, ends[1]);
    }
    ::close(ends[1]);

    ChildOutcome outcome;
    // End of file only comes because the parent closed its own write end just above.
    const bool closed = ReadReport(ends[0], deadline, outcome.report);
    ::close(ends[0]);
    int status = 0;
    // After the kill, the blocking waitpid reaps the child so no zombie is left behind.
    if (!closed || !Reap(pid, deadline, status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        outcome.timedOut = true;
        return outcome;
    }
    if (WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

std::string Describe(const ChildOutcome& outcome)
{
    if (outcome.timedOut)
        return "timed out";
    // A signal number of 0 is taken to mean no signal, so an ordinary exit falls through to the
    // exit status.
    if (outcome.signal != 0)
        return "killed by signal " + std::to_string(outcome.signal);
    return "exited with " + std::to_string(outcome.exitStatus);
}

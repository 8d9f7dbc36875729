#pragma once
// Runs part of a test in a child process, so that a crash, a hang or what it
// does to the address space stays in the child: either a program, or a body of
// the test's own in a forked copy of the test process. Every wait is bounded,
// and a child that overruns its time is killed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace testing_support {

// Tells how a child ended and what it wrote. Only one of exited, a nonzero
// signal and timedOut holds: a child that overran was killed by the parent,
// so neither its exit code nor a signal of its own is known, and the texts
// hold what it wrote before it was killed.
struct ChildOutcome {
    bool exited = false;    // The child ended by exit or _exit, and exitCode holds its code.
    int exitCode = -1;      // It is -1 unless the child exited.
    int signal = 0;         // It names the signal that ended the child, or is 0.
    bool timedOut = false;  // The child overran its time limit and was killed.
    std::string output;     // It holds a program's standard output and error, or a body's standard error.
    std::string report;     // It holds the text a body sent back, and stays empty for a program.
};

// It is thrown when starting, watching or stopping a child fails.
class ChildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A child whose body lets an exception out exits with this code.
inline constexpr int kBodyThrew = 70;

// A body's child gets this long to end unless the caller says otherwise.
inline constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::seconds(30);

// Starts the program with exactly the given arguments (without argv[0]) and
// environment, in the given working directory, and waits up to the time limit
// for it to end. Its standard output and error both go to the outcome's output.
ChildOutcome RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& workingDirectory, const std::vector<std::string>& environment,
                        std::chrono::milliseconds timeLimit);

// Forks and runs the body in the child, with its standard error going to the
// outcome's output and core dumps switched off. When the body returns, the
// child sends back the text it returned as the report and exits with 0; when
// an exception leaves the body, it sends back the exception's message and
// exits with kBodyThrew. Nothing of the parent's at-exit work runs in the
// child. The parent waits up to the time limit for the child to end.
ChildOutcome RunBodyInChild(const std::function<std::string()>& body,
                            std::chrono::milliseconds timeLimit = kDefaultTimeLimit);

// Runs the body as RunBodyInChild does; a body that returns nothing sends back
// an empty report.
template <typename Body>
ChildOutcome RunInChild(Body&& body, std::chrono::milliseconds timeLimit = kDefaultTimeLimit)
{
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
        return RunBodyInChild(
            [&body] {
                body();
                return std::string();
            },
            timeLimit);
    } else {
        return RunBodyInChild(std::forward<Body>(body), timeLimit);
    }
}

// Describes, for failure messages, how the child ended ("exited with 0",
// "killed by signal 11 (SEGV)" or "timed out"), followed by what it wrote.
std::string Describe(const ChildOutcome& outcome);

}  // namespace testing_support

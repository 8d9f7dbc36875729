#pragma once
// Runs a piece of a test in a forked child, so that what it does to the address
// space, or a crash, stays in the child. The child reports back in text.

#include <chrono>
#include <functional>
#include <string>

struct ChildOutcome {
    std::string report;     // what the body returned, or why it returned nothing
    int exitStatus = -1;    // the child's exit status, -1 unless it exited
    int signal = 0;         // the signal that ended it, 0 unless one did
    bool timedOut = false;  // killed after overrunning its time limit
};

// Forks; the child runs `body` and exits with status 0 after sending back what
// it returned, or with status 2 after sending the message of an exception
// that left it. The parent waits at most `timeLimit` for the child to end.
ChildOutcome RunInChild(const std::function<std::string()>& body,
                        std::chrono::milliseconds timeLimit = std::chrono::seconds(30));

// For failure messages: "exited with 0", "killed by signal 11", "timed out".
std::string Describe(const ChildOutcome& outcome);

#pragma once
// Runs a piece of the test in a forked child process, for outcomes that end
// the process: how the child ended and what it wrote to standard error.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

struct ChildEnd {
    bool exited = false;  // ended by _exit; exitCode is valid
    int exitCode = -1;
    int signal = 0;       // the signal that killed it, 0 when it exited
    std::string errors;   // everything the child wrote to standard error
};

// Forking, watching or reaping the child failed, or it overran its time.
class ChildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Forks, runs the body in the child with its standard error going to a pipe
// and core dumps switched off, and ends the child with _exit(0) when the body
// returns (_exit(70) when it throws). Waits up to the time limit for the
// child to end; one that overruns is killed and reported as a ChildError.
ChildEnd RunInChild(const std::function<void()>& body, std::chrono::milliseconds timeLimit);

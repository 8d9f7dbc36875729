#pragma once
// Runs a program to completion with a chosen working directory and environment.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

struct ChildResult {
    int exitCode = -1;   // -1 when the child did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

// A process could not be started, watched or stopped; carries the failing call.
class ChildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts the program with exactly the given arguments (without argv[0]) and
// environment, and waits up to the time limit for it to finish. A child that
// overruns is killed and reported as a ChildError.
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::filesystem::path& workingDirectory, const std::vector<std::string>& environment,
                     std::chrono::milliseconds timeLimit);

#pragma once
// The process's resident set, for the hosts that print it as they press.

#include <fstream>
#include <string>

namespace scantest {

// VmRSS of /proc/self/status, in kB; -1 when it cannot be read.
inline long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

}  // namespace scantest

#pragma once
// What a soak watches of its own process.

#include <string>

namespace bench {

struct ProcessFigures {
    long rssKb = 0;       // VmRSS in /proc/self/status
    int descriptors = 0;  // entries of /proc/self/fd, the one that reads them left out
    int mappings = 0;     // lines of /proc/self/maps
};

ProcessFigures ReadProcessFigures();

// "rss_kb=… fds=… maps=…", prefixed, for the benchmark's output.
std::string Describe(const std::string& prefix, const ProcessFigures& figures);

}  // namespace bench

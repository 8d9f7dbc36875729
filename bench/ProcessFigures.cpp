#include "ProcessFigures.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace {

long StatusValueKb(std::string_view name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return -1;
}

int DescriptorCount()
{
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(folder);
    return count - 1;  // the descriptor of the listing itself
}

int MappingCount()
{
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        ++count;
    return count;
}

}  // namespace

bench::ProcessFigures bench::ReadProcessFigures()
{
    ProcessFigures figures;
    // The mappings are counted first, so that the other readings' buffers,
    // which the allocator may map, come after the count rather than in it.
    figures.mappings = MappingCount();
    figures.descriptors = DescriptorCount();
    figures.rssKb = StatusValueKb("VmRSS");
    return figures;
}

std::string bench::Describe(const std::string& prefix, const ProcessFigures& figures)
{
    return prefix + "rss_kb=" + std::to_string(figures.rssKb) + " " + prefix +
           "fds=" + std::to_string(figures.descriptors) + " " + prefix + "maps=" + std::to_string(figures.mappings);
}

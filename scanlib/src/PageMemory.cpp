/*
 * Maps anonymous private pages with mmap, turning MAP_FAILED into null; blocks go back through
 * munmap.
 */
#include "PageMemory.h"

#include <sys/mman.h>

namespace scanlib {

void* MapPages(std::size_t bytes) noexcept
{
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block != MAP_FAILED ? block : nullptr;
}

void UnmapPages(void* block, std::size_t bytes) noexcept
{
    ::munmap(block, bytes);
}

}  // namespace scanlib

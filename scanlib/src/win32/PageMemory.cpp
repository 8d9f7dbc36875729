/*
 * Reserves and commits read-write pages with VirtualAlloc, which returns null on failure, and
 * releases the whole block again.
 */
#include "PageMemory.h"

#include <windows.h>

namespace scanlib {

void* MapPages(std::size_t bytes) noexcept
{
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapPages(void* block, std::size_t /*bytes*/) noexcept
{
    VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace scanlib

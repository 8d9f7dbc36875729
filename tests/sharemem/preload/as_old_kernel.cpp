// Preloaded into the harness: the address is taken, and mmap answers as a
// kernel that does not know MAP_FIXED_NOREPLACE, which takes the address as a
// hint only and places the page elsewhere.

#include "Occupy.h"

__attribute__((constructor)) static void TakeTheAddress()
{
    preload::OccupyAddress();
}

extern "C" __attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection, int flags,
                                                             int fd, off_t offset) noexcept
{
    return reinterpret_cast<void*>(
        ::syscall(SYS_mmap, address, length, protection, flags & ~MAP_FIXED_NOREPLACE, fd, offset));
}

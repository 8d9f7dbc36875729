#pragma once
// What the core holds of the Linux backend: the allocator's entry points as the
// page keeps them, the C library's malloc, free and realloc, and the type of
// the call that reserves the page, mmap, which the test seam can replace.

#include <sys/types.h>

#include <cstddef>

namespace sharemem {

struct Allocator {
    void* (*allocate)(std::size_t size);
    void (*free)(void* block);
    void* (*reallocate)(void* block, std::size_t size);

    void* Allocate(std::size_t size) const { return allocate(size); }
    void Free(void* block) const { free(block); }
    void* Reallocate(void* block, std::size_t size) const { return reallocate(block, size); }
};

namespace detail {

using ReserveFunction = void* (*)(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);

}  // namespace detail

}  // namespace sharemem

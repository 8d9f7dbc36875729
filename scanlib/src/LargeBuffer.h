#pragma once
// Memory for the buffers that hold a page: the image, its compressed data and
// what is read from the scanner. It comes straight from the kernel
// (PageMemory.h) and goes back to it when freed, so that the tens of
// megabytes of each press never pass through malloc: glibc raises its mmap
// threshold to the size of the largest mapped block freed, after which a
// page-sized block would stay in the heap, and the host's memory would grow
// by pages over the presses.
//
// New elements are left uninitialised (the kernel's pages start zeroed, and
// every sample is written before it is read): value-initialising them would
// cost a pass over tens of megabytes.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "PageMemory.h"

namespace scanlib {

template <typename T>
struct MappedAllocator {
    using value_type = T;

    MappedAllocator() = default;
    template <typename U>
    MappedAllocator(const MappedAllocator<U>&) noexcept
    {}

    T* allocate(std::size_t count)
    {
        void* block = MapPages(Bytes(count));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t count) noexcept { UnmapPages(block, Bytes(count)); }

    template <typename U>
    void construct(U* place) noexcept
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* place, Arguments&&... arguments)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }

    template <typename U>
    bool operator==(const MappedAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static std::size_t Bytes(std::size_t count) { return count == 0 ? 1 : count * sizeof(T); }
};

using LargeBuffer = std::vector<std::uint8_t, MappedAllocator<std::uint8_t>>;

}  // namespace scanlib

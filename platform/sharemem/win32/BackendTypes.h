#pragma once
// What the core holds of the Win32 backend: the allocator's entry points as the
// page keeps them, HeapAlloc, HeapFree and HeapReAlloc with the process heap
// they act on, and the type of the call that reserves the page, VirtualAlloc,
// which the test seam can replace. The types are spelled out here so that the
// core needs no <windows.h>; Backend.cpp checks that they are the system's.

#include <cstddef>

namespace sharemem {

namespace detail {

#if defined(_WIN64)
using SystemSize = unsigned long long;  // SIZE_T
#else
using SystemSize = unsigned long;
#endif

using HeapAllocFunction = void*(__stdcall*)(void* heap, unsigned long flags, SystemSize bytes);
using HeapFreeFunction = int(__stdcall*)(void* heap, unsigned long flags, void* block);
using HeapReAllocFunction = void*(__stdcall*)(void* heap, unsigned long flags, void* block, SystemSize bytes);
using ReserveFunction = void*(__stdcall*)(void* address, SystemSize size, unsigned long type, unsigned long protection);

}  // namespace detail

// HeapReAlloc cannot take a null block, so Reallocate allocates for one, as
// realloc does.
struct Allocator {
    void* heap;
    detail::HeapAllocFunction allocate;
    detail::HeapFreeFunction free;
    detail::HeapReAllocFunction reallocate;

    void* Allocate(std::size_t size) const { return allocate(heap, 0, size); }
    void Free(void* block) const { free(heap, 0, block); }
    void* Reallocate(void* block, std::size_t size) const
    {
        return block == nullptr ? Allocate(size) : reallocate(heap, 0, block, size);
    }
};

}  // namespace sharemem

#pragma once
// Memory straight from the system, in whole pages, for the buffers that hold
// a page and for the compressors' state: tens of megabytes a press that never
// pass through the C library's heap, so that a host's memory does not grow by
// what the heap keeps of them (LargeBuffer.h).

#include <cstddef>

namespace scanlib {

// `bytes` of zeroed memory, or null when the system has none.
void* MapPages(std::size_t bytes) noexcept;

// Gives back what MapPages gave, with the same size.
void UnmapPages(void* block, std::size_t bytes) noexcept;

}  // namespace scanlib

#pragma once
// The layout of the shared page, which every module that shares the heap reads
// and writes: the first module fills it in, the later ones find it by its magic
// number and version and count themselves in.

#include <cstddef>
#include <cstdint>

// The backend's Allocator: the system's entry points as the page keeps them.
#include "BackendTypes.h"

namespace sharemem {

// "SHAREMEM" as it lies in memory on a little-endian machine.
inline constexpr std::uint64_t kPageMagic = 0x4D454D4552414853;

// Changes whenever the layout below changes; a page of another version is not ours.
inline constexpr std::uint32_t kPageLayoutVersion = 1;

struct Page {
    std::uint64_t magic;  // written last by the module that creates the page
    std::uint32_t version;
    std::uint32_t references;  // live Units over all modules; updated atomically
    // The allocator's entry points. They must stay valid for as long as the page
    // exists, whichever module created it, so they are never a module's own code.
    Allocator allocator;
};

}  // namespace sharemem

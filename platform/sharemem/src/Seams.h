#pragma once
// The two calls the unit makes into its surroundings when it creates the page.
// The shipped unit uses mmap and the C library's allocator; only the test seam
// (sharemem/Testing.h, in the separate sharemem_testing library) changes them.

#include <sys/types.h>

#include <cstddef>

#include "Page.h"

namespace sharemem::detail {

using MapFunction = void* (*)(void* address, std::size_t length, int protection, int flags, int fd,
                              off_t offset);

struct Seams {
    MapFunction map;
    Allocator published;
};

// This module's seams; constant-initialised, so no code runs before main for them.
extern Seams seams;

// The seams as the shipped unit has them.
Seams DefaultSeams();

// The page this module holds, or null while it holds no Unit.
Page* HeldPage();

}  // namespace sharemem::detail

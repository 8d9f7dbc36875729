#pragma once
// The two calls the unit makes into its surroundings when it creates the page:
// the system call that reserves it, and the allocator it publishes. Left empty,
// each is the system's own; only the test seam (sharemem/Testing.h, in the
// separate sharemem_testing library) fills them in.

#include <optional>

#include "BackendTypes.h"
#include "Page.h"

namespace sharemem::detail {

struct Seams {
    ReserveFunction reserve = nullptr;   // null: the system's own call
    std::optional<Allocator> published;  // empty: backend::SystemAllocator()
};

// This module's seams; constant-initialised, so no code runs before main for them.
extern Seams seams;

// The page this module holds, or null while it holds no Unit.
Page* HeldPage();

}  // namespace sharemem::detail

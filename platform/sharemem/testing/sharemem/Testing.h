#pragma once
// Seams of the shared heap for its tests, in the sharemem_testing library; the
// program never links them. They act on the calling module only, and only on
// the next page it creates: joining a page that exists uses neither.

#include <cstdint>

#include "Page.h"
#include "Seams.h"

namespace sharemem::testing {

using sharemem::Allocator;
using sharemem::detail::MapFunction;

// The entry points this module publishes when it creates the page, in place of
// the C library's malloc, free and realloc. They must outlive the page.
void PublishAllocator(const Allocator& allocator);

// The call that maps the page, in place of mmap. It gets exactly the arguments
// mmap would, and must answer as mmap does.
void SetMapFunction(MapFunction map);

// Puts both seams back as the shipped unit has them.
void RestoreSeams();

// The page this module holds, or null while it holds no Unit.
const Page* HeldPage();

// The page's reference count, read atomically; the module must hold a Unit.
std::uint32_t References();

}  // namespace sharemem::testing

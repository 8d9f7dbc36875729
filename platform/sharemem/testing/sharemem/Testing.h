#pragma once
// Seams of the shared heap for its tests, in the sharemem_testing library; the
// program never links them. They act on the calling module only, and only on
// the next page it creates: joining a page that exists uses neither.

#include <cstdint>

#include "Page.h"
#include "Seams.h"

namespace sharemem::testing {

using sharemem::Allocator;
using sharemem::detail::ReserveFunction;

// The entry points this module publishes when it creates the page, in place of
// the system's (the C library's malloc, free and realloc with the Linux
// backend; HeapAlloc, HeapFree and HeapReAlloc on the process heap with the
// Win32 one). They must outlive the page.
void PublishAllocator(const Allocator& allocator);

// The call that reserves the page, in place of the system's (mmap, or
// VirtualAlloc). It gets exactly the arguments that call would, and must answer
// as it does, down to errno or the thread's last error.
void SetReserveFunction(ReserveFunction reserve);

// Puts both seams back as the shipped unit has them.
void RestoreSeams();

// The page this module holds, or null while it holds no Unit.
const Page* HeldPage();

// The page's reference count, read atomically; the module must hold a Unit.
std::uint32_t References();

}  // namespace sharemem::testing

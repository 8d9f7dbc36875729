#pragma once
// What the core of the shared heap needs of the system: one page of memory at a
// fixed address, a look at what already lies there, and the system's allocator.
// Each backend (linux/, win32/) implements these once; none keeps state.

#include <cstddef>
#include <string_view>

#include "Page.h"

namespace sharemem::backend {

// The size of the shared page: one page of the system.
std::size_t PageSize();

// Places one readable and writable page of `size` bytes at `address`. Returns
// where the system placed it, which a system that takes the address as a mere
// hint may put elsewhere, or null when something already lies at the address.
// Any other failure throws SetupError with the system's own text.
void* Reserve(void* address, std::size_t size);

// Copies the `size` bytes at `address` into `copy` when reading them cannot
// fault and the memory could be a page that Reserve made, as far as the system
// tells. Returns false otherwise, without touching the memory.
bool CopyIfJoinable(const void* address, void* copy, std::size_t size);

// Gives back a page that Reserve made.
void Release(void* page, std::size_t size);

// The entry points a module publishes when it creates the page.
Allocator SystemAllocator();

}  // namespace sharemem::backend

namespace sharemem {

// Throws SetupError saying that the set-up failed for the reason in `text`, a
// system's description of an error (without a closing full stop).
[[noreturn]] void FailWithSystemText(std::string_view text);

}  // namespace sharemem

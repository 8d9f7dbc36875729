#pragma once
// The shared-heap tests' hands on a Linux process: what lies at an address,
// pages the tests place there themselves, and the stand-ins for mmap that the
// reserve seam takes.

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "../Occupant.h"
#include "sharemem/ShareMem.h"

namespace process {

inline void* const kAddress = reinterpret_cast<void*>(sharemem::kPageAddress);
inline const std::size_t kPageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Whether any mapping covers the page at `address`; mincore does not read it,
// so a PROT_NONE page counts as mapped too.
inline bool Mapped(const void* address)
{
    unsigned char resident = 0;
    return ::mincore(const_cast<void*>(address), kPageSize, &resident) == 0;
}

// Maps the fixed address as `occupant` says and fills a readable page with `fill`.
inline void Occupy(Occupant occupant, const std::vector<unsigned char>& fill)
{
    if (occupant != Occupant::ReadWrite && occupant != Occupant::NoAccess)
        throw std::logic_error("this occupant has no Linux counterpart");
    const int protection = occupant == Occupant::ReadWrite ? PROT_READ | PROT_WRITE : PROT_NONE;
    void* const placed =
        ::mmap(kAddress, kPageSize, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (placed != kAddress)
        throw std::runtime_error(std::string("cannot occupy the address: ") + std::strerror(errno));
    if (!fill.empty())
        std::memcpy(placed, fill.data(), fill.size());
}

// Whether the address still holds what Occupy put there.
inline bool Untouched(Occupant occupant, const std::vector<unsigned char>& fill)
{
    if (!Mapped(kAddress))
        return false;
    return occupant == Occupant::NoAccess || std::memcmp(kAddress, fill.data(), fill.size()) == 0;
}

// Where ReserveAsAHint placed its page, if it was called.
inline void* misplaced = nullptr;

// What a kernel without MAP_FIXED_NOREPLACE does: it takes the address as a
// hint and, finding it taken, places the page somewhere else.
inline void* ReserveAsAHint(void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    misplaced = ::mmap(address, length, protection, flags & ~MAP_FIXED_NOREPLACE, fd, offset);
    return misplaced;
}

// A system that has no memory left for the page.
inline void* ReserveWithoutMemory(void*, std::size_t, int, int, int, off_t)
{
    errno = ENOMEM;
    return MAP_FAILED;
}

}  // namespace process

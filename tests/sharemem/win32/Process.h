#pragma once
// The shared-heap tests' hands on a Win32 process: the fixture library loaded
// as the harness's loader loads a library, what lies at an address, pages the
// tests place there themselves, and the stand-ins for VirtualAlloc that the
// reserve seam takes.

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "../Occupant.h"
#include "sharemem/ShareMem.h"

namespace process {

inline void* const kAddress = reinterpret_cast<void*>(sharemem::kPageAddress);

// The granularity of placements: a region that starts below the address by this much starts elsewhere.
inline constexpr std::size_t kGranularity = 64 * 1024;

inline std::size_t PageSize()
{
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

inline const std::size_t kPageSize = PageSize();

inline MEMORY_BASIC_INFORMATION Query(const void* address)
{
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(address, &info, sizeof info) != sizeof info)
        throw std::runtime_error("VirtualQuery failed with error " + std::to_string(::GetLastError()));
    return info;
}

// Whether anything is placed at `address` (a multiple of the granularity),
// reserved or committed: whether VirtualAlloc refuses the address, as the
// unit's set-up finds out. VirtualQuery alone cannot tell. 32-bit Wine leaves
// what lies above 0x20000000 in a process without large address awareness to
// its Linux side, apart from its own images and allocations, and reports all
// of it as reserved (MEM_RESERVE, PAGE_NOACCESS, AllocationBase 0x20000000
// at the shared heap's address), both where Linux has mapped something and
// where VirtualAlloc hands the address out.
inline bool Mapped(const void* address)
{
    if (Query(address).State == MEM_FREE)
        return false;
    void* const probe = ::VirtualAlloc(const_cast<void*>(address), 1, MEM_RESERVE, PAGE_NOACCESS);
    if (probe != nullptr) {
        ::VirtualFree(probe, 0, MEM_RELEASE);
        return false;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_ADDRESS)
        throw std::runtime_error("VirtualAlloc failed with error " + std::to_string(error));
    return true;
}

[[noreturn]] inline void CannotOccupy(const char* call)
{
    throw std::runtime_error(std::string("cannot occupy the address: ") + call + " failed with error " +
                             std::to_string(::GetLastError()));
}

// Places `occupant` at the fixed address and fills its page with `fill` while it
// is still writable.
inline void Occupy(Occupant occupant, const std::vector<unsigned char>& fill)
{
    char* const address = static_cast<char*>(kAddress);
    void* const base = occupant == Occupant::InsideALargerRegion ? address - kGranularity : address;
    const std::size_t size = occupant == Occupant::InsideALargerRegion ? 2 * kGranularity : kPageSize;
    const DWORD type = occupant == Occupant::ReservedOnly ? MEM_RESERVE : MEM_RESERVE | MEM_COMMIT;
    const DWORD protection = occupant == Occupant::NoAccess ? PAGE_NOACCESS : PAGE_READWRITE;
    if (::VirtualAlloc(base, size, type, protection) != base)
        CannotOccupy("VirtualAlloc");
    if (!fill.empty())
        std::memcpy(address, fill.data(), fill.size());
    DWORD previous = 0;
    if (occupant == Occupant::ReadOnly && !::VirtualProtect(address, kPageSize, PAGE_READONLY, &previous))
        CannotOccupy("VirtualProtect");
}

// Whether the address still holds what Occupy put there.
inline bool Untouched(Occupant occupant, const std::vector<unsigned char>& fill)
{
    const MEMORY_BASIC_INFORMATION info = Query(kAddress);
    char* const address = static_cast<char*>(kAddress);
    switch (occupant) {
    case Occupant::ReservedOnly:
        return info.State == MEM_RESERVE && info.AllocationBase == address;
    case Occupant::NoAccess:
        return info.State == MEM_COMMIT && info.AllocationBase == address && info.Protect == PAGE_NOACCESS;
    case Occupant::ReadOnly:
    case Occupant::ReadWrite:
    case Occupant::InsideALargerRegion:
        break;
    }
    const void* const base = occupant == Occupant::InsideALargerRegion ? address - kGranularity : address;
    const DWORD protection = occupant == Occupant::ReadOnly ? PAGE_READONLY : PAGE_READWRITE;
    return info.State == MEM_COMMIT && info.AllocationBase == base && info.Protect == protection &&
           std::memcmp(address, fill.data(), fill.size()) == 0;
}

// Where ReserveAsAHint placed its page, if it was called.
inline void* misplaced = nullptr;

// What a system does that takes the address as a hint: finding it taken, it
// places the page somewhere else.
inline LPVOID WINAPI ReserveAsAHint(LPVOID, SIZE_T size, DWORD type, DWORD protection)
{
    misplaced = ::VirtualAlloc(nullptr, size, type, protection);
    return misplaced;
}

// A system that has no memory left for the page.
inline LPVOID WINAPI ReserveWithoutMemory(LPVOID, SIZE_T, DWORD, DWORD)
{
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

}  // namespace process

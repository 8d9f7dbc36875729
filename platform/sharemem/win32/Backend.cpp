// The shared heap on Win32: the page is committed memory placed with
// VirtualAlloc at the fixed address, and the allocator is the process heap's
// HeapAlloc, HeapFree and HeapReAlloc. The process heap outlives every module,
// and so do these functions of the system; the C runtime's malloc would not do,
// since a module linked with a static C runtime has a heap of its own.
//
// The address, kPageAddress = 0x3F0000000000 (63 TiB) for x86_64, is safe:
//  - User space ends at 0x7FFFFFFEFFFF (128 TiB) on 64-bit Windows 8.1 and
//    later and under 64-bit Wine. (Windows 7 and 8 end it at 8 TiB; there the
//    set-up fails with the system's text for the refused address.)
//  - MinGW links executables at 0x140000000 and DLLs at automatic bases below
//    16 GiB (0x2D1640000 and 0x390FD0000 measured); relocated images and the
//    system's DLLs go near the top of user space, at 0x7FF...
//  - Bottom-up allocations (heaps, thread stacks, VirtualAlloc without an
//    address) start low, and even with high-entropy randomisation they begin
//    within the first terabyte.
//  - 64-bit Wine keeps its own Linux libraries where Linux places mappings,
//    at 0x7F..., and its top-down allocations from 0x7FFFFE000000. There
//    VirtualAlloc at the address returns exactly the address.
//
// The address for i686, 0x3F000000 (1008 MiB), is safe on 32-bit Windows,
// whether user space ends at 2 GiB or, for a large-address-aware program, at
// 3 or 4 GiB (MinGW does not mark i686 executables so; the harness is not):
//  - The program places the page first thing in main. Bottom-up allocations
//    (heaps, thread stacks, mapped sections, VirtualAlloc without an address)
//    start at the lowest free address and hold a few megabytes by then; they
//    would need nearly a gigabyte to reach the page.
//  - The executable lies at 0x00400000. DLLs of the other common Windows
//    compiler default to 0x10000000, 752 MiB below the page; MinGW DLLs load
//    at automatic bases around 0x6xxxxxxx (0x645C0000 and 0x64B40000
//    measured); Windows places its system DLLs and ASLR-relocated images in
//    the upper part of the 2 GiB. Large address awareness adds user space
//    above 2 GiB, where top-down allocations then start, and moves none of
//    these.
//
// Under 32-bit Wine (8.0; VirtualQuery walked over all of user space, and the
// Linux mappings of the process read, in console and GUI programs):
//  - Wine keeps 0x00110000 to 0x3FFFFFFF for the program's allocations.
//    Bottom-up ones start at its foot (a fresh process's first free address
//    was 0x00E91000); its top, 0x3FE00000 to 0x3FFFFFFF, holds the first
//    2 MiB block of thread environment blocks, and later blocks are placed
//    bottom-up. With large address awareness the address stays in that area,
//    free (MEM_FREE).
//  - Without large address awareness, Wine hands everything above 0x20000000
//    to its Linux side, apart from that block and its own DLLs (between
//    0x63080000 and 0x7BEBA000). VirtualQuery reports all of it as reserved
//    (MEM_RESERVE, PAGE_NOACCESS, AllocationBase 0x20000000 at the address),
//    whether or not Linux has mapped anything there. VirtualAlloc at the
//    address returns the address where nothing is mapped, and fails with
//    ERROR_INVALID_ADDRESS over a Linux mapping (tried with an anonymous one),
//    which the set-up reports as "Address already reserved.". That is why
//    Reserve asks VirtualAlloc first and the page is read through
//    VirtualQuery only when VirtualAlloc refused the address.
//  - Linux places its mappings (Wine's loader, its Linux libraries, fonts,
//    the C library's heap) top-down from 0x7FFE0000: in the harness with its
//    window shown, the lowest was the loader at 0x7D000000. Wine's own
//    allocations go there too once its area is full: the stacks of 300
//    threads, some 1.2 GiB, reached down to 0x50870000. The page lies below.
//  - An address below 0x20000000, which Wine reports free either way, would
//    be no safer: there Wine starts the top-down allocations of a program
//    without large address awareness (0x1FF00000 measured), and DLLs at
//    0x10000000 and bottom-up allocations lie closer.
//
// Both addresses are multiples of 64 KiB, the granularity that VirtualAlloc
// rounds a placement down to.

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "Backend.h"
#include "Seams.h"

namespace sharemem {

static_assert(std::is_same_v<detail::SystemSize, SIZE_T>);
static_assert(std::is_same_v<detail::HeapAllocFunction, decltype(&::HeapAlloc)>);
static_assert(std::is_same_v<detail::HeapFreeFunction, decltype(&::HeapFree)>);
static_assert(std::is_same_v<detail::HeapReAllocFunction, decltype(&::HeapReAlloc)>);
static_assert(std::is_same_v<detail::ReserveFunction, decltype(&::VirtualAlloc)>);

namespace backend {

namespace {

// A text that FormatMessageA allocated, freed with LocalFree.
struct LocalFreeDeleter {
    void operator()(char* text) const { ::LocalFree(text); }
};

// The system's description of `error` in the ANSI code page, the code page of
// the program's 8-bit texts, without its closing full stop and line break.
std::string SystemText(DWORD error)
{
    char* buffer = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    const std::unique_ptr<char, LocalFreeDeleter> owned(buffer);
    if (length == 0)
        return "system error " + std::to_string(error);
    std::string text(buffer, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

[[noreturn]] void FailWithSystemError(DWORD error)
{
    FailWithSystemText(SystemText(error));
}

}  // namespace

std::size_t PageSize()
{
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

void* Reserve(void* address, std::size_t size)
{
    const detail::ReserveFunction allocate = detail::seams.reserve != nullptr ? detail::seams.reserve : &::VirtualAlloc;
    void* const placed = allocate(address, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (placed != nullptr)
        return placed;
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_ADDRESS)
        return nullptr;
    FailWithSystemError(error);
}

// A page that Reserve made is a committed private allocation of its own,
// starting at the address, readable and writable and nothing else (no guard).
bool CopyIfJoinable(const void* address, void* copy, std::size_t size)
{
    MEMORY_BASIC_INFORMATION info;
    if (::VirtualQuery(address, &info, sizeof info) != sizeof info)
        return false;
    const bool joinable = info.State == MEM_COMMIT && info.Type == MEM_PRIVATE && info.AllocationBase == address &&
                          info.Protect == PAGE_READWRITE && info.RegionSize >= size;
    if (!joinable)
        return false;
    std::memcpy(copy, address, size);
    return true;
}

void Release(void* page, std::size_t)
{
    ::VirtualFree(page, 0, MEM_RELEASE);
}

// Taking the address of a function declared dllimport reads the import table,
// so these are the system's own functions, never thunks inside this module.
Allocator SystemAllocator()
{
    return {::GetProcessHeap(), &::HeapAlloc, &::HeapFree, &::HeapReAlloc};
}

}  // namespace backend

}  // namespace sharemem

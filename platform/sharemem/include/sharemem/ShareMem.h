#pragma once
// The shared heap: every module of the process that initialises this unit
// allocates through one and the same allocator, so that memory allocated in one
// module (the program, or a library it loads) can be freed in any other.
//
// The first module to initialise reserves one page at a fixed address and
// publishes there a magic number, a layout version, a reference count and the
// allocator's entry points (the C library's malloc, free and realloc). Every
// later module finds the page by its magic number and allocates through those
// entry points. Each module drops its reference when it finalises; the last one
// out unmaps the page. Setting up fails with a SetupError when the page cannot
// be placed at its address or the address already holds something else.
//
// The address, kPageAddress = 0x3F0000000000 (63 TiB), is safe on x86-64 Linux:
//  - User space ends at 0x7FFFFFFFFFFF (47 bits; with five-level paging the
//    kernel still stays below that unless asked for more).
//  - The kernel loads PIE executables at about 0x555555554000 to 0x56...; the
//    brk heap follows the executable (or follows 0x400000 for a non-PIE one).
//  - mmap_base lies just below the stack gap, at 0x7F... (no lower than
//    0x7E... with the default randomisation), and mappings grow down from
//    there, so some 64 TiB of mappings would have to exist before one reached
//    the page. The stack and the vDSO lie above mmap_base. In the legacy layout
//    (unlimited stack) mappings grow up from about 0x2AAAAAAAB000, still some
//    20 TiB below the page.
//  - AddressSanitizer reserves LowShadow 0x00007FFF8000 to 0x00008FFF6FFF,
//    ShadowGap up to 0x02008FFF6FFF and HighShadow up to 0x10007FFF7FFF; the
//    page lies in its HighMem, where ordinary mappings are allowed, and below
//    its allocator's region at 0x600000000000. So the unit also works under ASan.
//  - The address is a multiple of every page size the kernel uses.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace sharemem {

// Where the first module places the shared page.
inline constexpr std::uintptr_t kPageAddress = 0x3F0000000000;

// Why the shared heap could not be set up; the message is meant for the user.
class SetupError : public std::runtime_error {
public:
    explicit SetupError(const std::string& message);
    ~SetupError() override;
};

// The messages of the two ways the set-up fails.
inline constexpr char kAddressRelocated[] = "Shared Memory Allocator setup failed: Address was relocated.";
inline constexpr char kAddressReserved[] = "Shared Memory Allocator setup failed: Address already reserved.";

// The unit's initialisation in the module that links it, and its finalisation
// when the object goes out of scope. Construct it explicitly where the module
// initialises; the module may hold several, each one a reference to the page.
class Unit {
public:
    // Finds the shared page or creates it; throws SetupError when neither works.
    Unit();
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
};

// The shared allocator, with the C library's semantics: Allocate and Reallocate
// return null when no memory is left, and Free(nullptr) does nothing. Calling
// them while this module holds no Unit is a programming error and throws
// std::logic_error (Free(nullptr) excepted).
void* Allocate(std::size_t size);
void Free(void* block);
void* Reallocate(void* block, std::size_t size);

}  // namespace sharemem

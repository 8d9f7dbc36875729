#pragma once
// The shared heap: every module of the process that initialises this unit
// allocates through one and the same allocator, so that memory allocated in one
// module (the program, or a library it loads) can be freed in any other.
//
// The first module to initialise reserves one page at a fixed address and
// publishes there a magic number, a layout version, a reference count and the
// allocator's entry points: the system's own allocation functions, which
// outlive every module, never code of the module that publishes them. Every
// later module finds the page by its magic number and allocates through those
// entry points. Each module drops its reference when it finalises; the last one
// out releases the page. Setting up fails with a SetupError when the page
// cannot be placed at its address or the address already holds something else.
//
// The address lies where nothing else of the process is placed; why that holds
// on each system is written beside that system's backend in this unit's folder.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace sharemem {

// Where the first module places the shared page: 63 TiB with 64-bit pointers,
// 1008 MiB with 32-bit ones. Both are multiples of every page size and of the
// 64 KiB granularity that some systems round a placement down to.
#if UINTPTR_MAX > 0xFFFFFFFFu
inline constexpr std::uintptr_t kPageAddress = 0x3F0000000000;
#else
inline constexpr std::uintptr_t kPageAddress = 0x3F000000;
#endif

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
// return null when no memory is left, Reallocate(nullptr, size) allocates, and
// Free(nullptr) does nothing. Calling them while this module holds no Unit is a
// programming error and throws std::logic_error (Free(nullptr) excepted).
void* Allocate(std::size_t size);
void Free(void* block);
void* Reallocate(void* block, std::size_t size);

}  // namespace sharemem

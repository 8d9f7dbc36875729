#pragma once
// The loader's own record of the libraries it loaded, readable inside a signal
// handler on any thread.
//
// For every library that the loader loads it keeps the file name (the part of
// the path after the last '/') and the address range of its mapped segments,
// both taken once, right after dlopen. It also keeps which library was loaded
// or released last. The record lives in fixed-size storage: the readers
// allocate nothing, take no lock and never touch memory that belongs to a
// library, so they are async-signal-safe and still work after a library's file
// was overwritten or its code unmapped. Only the loader's threads write it.
//
// An address that no recorded library holds is looked up in /proc/self/maps
// (ModuleMap.h), which is async-signal-safe too.
//
// Up to kMaxLibraries libraries are recorded at a time; one loaded beyond that
// is found through /proc/self/maps only, and GetProcAddress checks its exports
// through the dynamic linker instead.

#include <cstdint>

#include "ModuleName.h"

struct link_map;

namespace loader {

// What happened last to the library that LastLibrary names.
enum class LibraryEvent { None, Loaded, Released };

struct LastLibrary {
    LibraryEvent event = LibraryEvent::None;
    ModuleName name;
};

// Whether an address lies inside a recorded library.
enum class Ownership { Inside, Outside, Unrecorded };

// The link map of a handle that dlopen returned, or null when it has none.
// glibc's handle is the link map itself, which dlinfo's RTLD_DI_LINKMAP hands
// back; that is checked on the first call, and dlinfo, whose error handling
// costs more than the rest of a press's bookkeeping, is asked only if it ever
// differs.
const link_map* LinkMapOf(void* handle) noexcept;

// Records a library that dlopen has just returned, under the file name of the
// path it was opened by. Loading the same handle again counts one more reference.
void RecordLoad(void* handle, const char* path) noexcept;

// Drops one reference, just before dlclose, and records the release (of
// "library" when the handle is not recorded). The record goes with the last
// reference, so that an address of the library is never taken for its once it
// may have been unmapped: a thread that runs into the unloaded code meets
// "unknown" there, and the library's name as the one last released.
void RecordRelease(void* handle) noexcept;

// Whether the address lies inside the recorded library's segments.
Ownership RecordedOwnership(void* handle, const void* address) noexcept;

// The file name of the module that holds the address: a recorded library, else
// the file mapped there by /proc/self/maps. False, with out left empty, for
// address 0, unmapped memory and mappings of no file (anonymous memory,
// "[stack]", "[vdso]" and the like). Runs inside signal handlers:
// async-signal-safe.
bool ModuleAt(std::uintptr_t address, ModuleName& out) noexcept;

// The library last loaded or released through the loader. Runs inside signal
// handlers: async-signal-safe.
LastLibrary LastLibraryEvent() noexcept;

}  // namespace loader

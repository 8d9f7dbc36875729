#pragma once
// The kernel's map of the process (/proc/self/maps), asked which file is mapped
// at one address. It is read with open, read and close alone and parsed as it
// arrives, so it allocates nothing and may run inside a signal handler; a
// library whose file was removed or replaced since it was mapped is still
// named by its file name.

#include <cstdint>

#include "ModuleName.h"

namespace loader {

// The file name (the part after the last '/', cut to ModuleName::kMaxName
// bytes) of the file mapped at the address. False, with out left empty, for
// unmapped memory and for mappings of no file (anonymous memory, "[stack]",
// "[vdso]" and the like). Async-signal-safe.
bool MappedModuleAt(std::uintptr_t address, ModuleName& out) noexcept;

}  // namespace loader

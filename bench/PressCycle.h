#pragma once
// One press of 调用 without its dialog, done two ways over the same library.
//
// HarnessCycle goes the harness's own way: LoadLibraryA with the search beside
// the executable, GetProcAddress, the guarded call and copy of
// loader::CallForText, and FreeLibrary. BareCycle is the least the dynamic
// linker needs for the same work: dlopen by full path, dlsym, the call, strlen
// and a copy, and dlclose; on Windows the system's LoadLibraryA by full path,
// GetProcAddress, the call, strlen and a copy, and FreeLibrary. Both throw std::runtime_error when a step fails, so
// that a benchmark never times a press that did nothing.

#include <string>

namespace bench {

inline constexpr char kLibraryName[] = "Quilmet.Dll";
inline constexpr char kEntryName[] = "CreatePDFFromTwain";

// What the ascii library returns.
inline constexpr char kAsciiText[] = "Hello from Quilmet";

std::string HarnessCycle();
std::string BareCycle(const std::string& path);

// The full path of the library beside the running executable.
std::string LibraryBesideExecutable();

// Keeps the process's settings as the harness does at start-up, so that the
// harness's cycles pay for checking them after library code. Then runs one
// cycle each way and checks that both return the ascii text and leave the
// library unloaded; throws std::runtime_error otherwise. A benchmark of cycles
// that kept the library loaded would time the wrong thing.
void CheckCycles(const std::string& path);

}  // namespace bench

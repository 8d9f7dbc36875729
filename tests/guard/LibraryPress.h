#pragma once
// The press of the harness's button, driven at the loader's level for the
// guard's suites: load the library, resolve its entry point, make the guarded
// call, and release the library while a fault unwinds, before anyone reads the
// fault's text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace guard_tests {

inline constexpr std::chrono::seconds kChildTimeLimit{30};
inline constexpr char kGoodText[] = "Hello from Quilmet";

// The build's copy of the named fixture library.
std::filesystem::path Fixture(const std::string& name);

// One press; throws std::runtime_error when the library cannot be loaded or
// has no entry point, and loader::LibraryFault when the call faults.
std::string Press(const std::filesystem::path& path);

// The text of the LibraryFault that a press raised, read after the release;
// nothing when the press returned text.
std::optional<std::string> FaultOf(const std::filesystem::path& path);

// True while the library at the path is loaded in this process.
bool StillLoaded(const std::filesystem::path& path);

}  // namespace guard_tests

// Patterns (ECMAScript) for the parts of a fault text that vary from run to
// run, and address 0, with as many digits as a pointer has nibbles.
#if UINTPTR_MAX > 0xFFFFFFFFu
#define ADDRESS "[0-9A-F]{16}"
#define PAGE "[0-9A-F]{13}000"
#define ZERO "0{16}"
#else
#define ADDRESS "[0-9A-F]{8}"
#define PAGE "[0-9A-F]{5}000"
#define ZERO "0{8}"
#endif

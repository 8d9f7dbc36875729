#pragma once
// Libraries loaded and released by name, in the shape of the Windows loader calls.
//
// A bare file name (no '/') is searched first in the folder of the running
// executable and loaded from there by full path. Only when no file of that name
// lies there is the dynamic linker's standard search used. The current working
// directory is never searched, not even through a relative or empty entry in
// LD_LIBRARY_PATH. Names are case-sensitive. Libraries open with
// RTLD_NOW | RTLD_LOCAL.
//
// Faults inside a library's code are turned into exceptions by Guard.h.
//
// A release really unloads the library, as on the platform this stands in for,
// except where glibc cannot: a library with GNU unique symbols, thread-local
// objects with destructors or NODELETE stays in memory, and opening its name
// again hands back that copy. TakeReleaseNotice says so in words. What the
// library pulled in and that registers GObject types stays for good, since
// GObject's type registry outlives any unload.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;  // null means that the load failed
using FARPROC = void (*)();

// Loads the library and returns its handle, or null when it cannot be loaded.
HMODULE LoadLibraryA(const char* lpLibFileName);

// The address of the named export, or null when the library has no such export.
// Symbols of the libraries it depends on are not its exports.
FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName);

// Drops one reference; the library is unloaded when no other reference remains.
bool FreeLibrary(HMODULE hLibModule);

namespace loader {

// Why a library could not be loaded: the dynamic linker's own text, or the
// loader's when it refuses a name itself.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads by the search order above; throws LoadError on failure, also for an
// empty name or one holding a NUL character.
HMODULE Load(std::string_view fileName);

// Each time something is to be told about a release, one text for the user:
// once per process that a library stayed in memory after its release, and
// why; and each time a press used such a copy while the file at its path had
// been replaced since. Empty when there is nothing (more) to tell.
std::optional<std::string> TakeReleaseNotice();

// The folder that holds the running executable, without a trailing '/' unless
// it is the root folder. Throws std::filesystem::filesystem_error when
// /proc/self/exe cannot be read.
std::string ExecutableDirectory();

}  // namespace loader

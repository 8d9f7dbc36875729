#pragma once
// Libraries loaded and released by name, through LoadLibraryA, GetProcAddress
// and FreeLibrary.
//
// A bare file name is looked for first in the folder of the running executable,
// then by the system's standard search (its own folders and the library path
// of the environment); the working directory is never searched. Whatever lies
// beside the executable under that name is what is loaded, or fails to load:
// the search goes no further. Export names are case-sensitive; file names are
// as case-sensitive as the system's file names. A library's exports are its
// own definitions only, never those of the libraries it depends on.
//
// Where the system provides these three calls itself, they are the system's
// own, and the order above holds once loader::KeepProcessSettings
// (loader/ProcessSettings.h) has run at start-up. Elsewhere the loader
// provides them, opening every library with all its symbols bound at once and
// its exports kept to its handle.
//
// Faults inside a library's code are turned into exceptions by Guard.h.
//
// A release unloads the library when no other reference remains. A library
// that stays in memory all the same (where the system keeps it for reasons of
// the library's own) is reported by TakeReleaseNotice, on systems where the
// loader can see it. What stays and why is told in README.md.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <cstdint>

// The system's calls, declared exactly as the system's header declares them,
// so that every user of this header gets them without that header's macros
// (min, max, MessageBox and the like) in its own code. The loader's backend
// includes both, so the compiler checks that the two agree.
extern "C" {
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;  // null means that the load failed
using FARPROC = std::intptr_t(__stdcall*)();
__declspec(dllimport) HMODULE __stdcall LoadLibraryA(const char* lpLibFileName);
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HMODULE hModule, const char* lpProcName);
__declspec(dllimport) int __stdcall FreeLibrary(HMODULE hLibModule);
}
#else
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;  // null means that the load failed
using FARPROC = void (*)();

// Loads the library and returns its handle, or null when it cannot be loaded.
HMODULE LoadLibraryA(const char* lpLibFileName);

// The address of the named export, or null when the library has no such export.
FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName);

// Drops one reference; the library is unloaded when no other reference remains.
bool FreeLibrary(HMODULE hLibModule);
#endif

namespace loader {

// Why a library could not be loaded: the system's own text, or the loader's
// when it refuses a name itself.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads by the search order above, as LoadLibraryA does; throws LoadError on
// failure, also for an empty name or one holding a NUL character.
HMODULE Load(std::string_view fileName);

// Each time something is to be told about a release, one text for the user:
// once per process that a library stayed in memory after its release, and
// why; and each time a press used such a copy while the file at its path had
// been replaced since. Empty when there is nothing (more) to tell, and always
// where the loader cannot see what stays.
std::optional<std::string> TakeReleaseNotice();

// The full path of the running executable. Throws
// std::filesystem::filesystem_error when the system cannot tell it.
std::filesystem::path ExecutablePath();

// The folder that holds the running executable, without a trailing separator
// unless it is the root folder. Throws as ExecutablePath does.
std::filesystem::path ExecutableDirectory();

}  // namespace loader

#pragma once
// Libraries loaded and released by name, through LoadLibraryA, GetProcAddress
// and FreeLibrary.
//
// A bare file name is looked for first in the folder of the running executable,
// then by the system's standard search (on Linux its own folders and the
// library path of the environment; on Windows its own folders and those added
// to the search, never PATH); the working directory is never searched. Whatever lies
// beside the executable under that name is what is loaded, or fails to load:
// the search goes no further. Export names are case-sensitive; file names are
// as case-sensitive as the system's file names. A library's exports are its
// own definitions only, never those of the libraries it depends on.
//
// The loader provides these three calls itself, on every system: a release
// is more than the system's own, since a library under test may leave code of
// its own behind in the process (Windows: see "What a library may do to the
// process" in README.md). Where the system's loader has no such calls, every
// library is opened with all its symbols bound at once and its exports kept
// to its handle. The order above holds once loader::KeepProcessSettings
// (loader/ProcessSettings.h) has run at start-up.
//
// Faults inside a library's code are turned into exceptions by Guard.h.
//
// A release unloads the library when no other reference remains. A library
// that stays in memory all the same (where the system keeps it for reasons of
// the library's own) is reported by TakeReleaseNotice. What stays and why is
// told in README.md.
//
// They live in a namespace of their own, which the using-directive below
// makes visible to the program's code, so that they never clash with the
// system's calls of the same names: a file that also includes the system's
// header must name the ones it means, ::LoadLibraryA or loader::api::LoadLibraryA.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;  // null means that the load failed

namespace loader::api {

// Loads the library and returns its handle, or null when it cannot be loaded.
HMODULE LoadLibraryA(const char* lpLibFileName);

// The address of the named export, or null when the library has no such export.
void (*GetProcAddress(HMODULE hModule, const char* lpProcName))();

// Drops one reference; the library is unloaded when no other reference remains.
bool FreeLibrary(HMODULE hLibModule);

}  // namespace loader::api

using namespace loader::api;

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

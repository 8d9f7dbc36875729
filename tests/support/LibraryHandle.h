#pragma once
// A library held by a test through the loader's calls, and whether a library
// is still in the process.
//
// ScopedLibrary owns one reference from LoadLibraryA or loader::Load and gives
// it back with FreeLibrary when it goes, on every way out of a test. IsLoaded
// asks the system's loader without taking a reference of its own.

#include <filesystem>
#include <memory>

#include "loader/Loader.h"

namespace testing_support {

struct ReleaseLibrary {
    void operator()(HMODULE handle) const { loader::api::FreeLibrary(handle); }
};
using ScopedLibrary = std::unique_ptr<HINSTANCE__, ReleaseLibrary>;

// The library's export of that exact name as a function of type Function, or
// null when it has none. The cast passes through the type that matches every
// function, so the compiler sees no mismatch of return types.
template <typename Function>
Function ExportOf(HMODULE library, const char* name)
{
    return reinterpret_cast<Function>(loader::api::GetProcAddress(library, name));
}

// True while the library loaded from this path is in the process, even when
// only the system or another library holds it.
bool IsLoaded(const std::filesystem::path& path);

}  // namespace testing_support

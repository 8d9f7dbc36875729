#include "LibraryPress.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include "loader/Loader.h"
#endif

#include <memory>
#include <stdexcept>

#include "loader/Guard.h"

namespace fs = std::filesystem;

namespace guard_tests {

namespace {

struct Release {
    void operator()(HMODULE handle) const { FreeLibrary(handle); }
};
using Library = std::unique_ptr<HINSTANCE__, Release>;

// The system's own loader on Windows, where the paths are wide; the loader's
// calls of the same names on Linux.
HMODULE Open(const fs::path& path)
{
#if defined(_WIN32)
    return LoadLibraryW(path.c_str());
#else
    return LoadLibraryA(path.c_str());
#endif
}

}  // namespace

fs::path Fixture(const std::string& name)
{
    return fs::path(HARNESS_FIXTURE_DIR) / name / "Quilmet.Dll";
}

std::string Press(const fs::path& path)
{
    const Library library(Open(path));
    if (!library)
        throw std::runtime_error("cannot load " + path.string());
    // Through void (*)(), the type that any function pointer may be cast to unremarked.
    const auto entry = reinterpret_cast<loader::TextEntry>(
        reinterpret_cast<void (*)()>(GetProcAddress(library.get(), "CreatePDFFromTwain")));
    if (entry == nullptr)
        throw std::runtime_error("no entry point in " + path.string());
    return loader::CallForText(entry);
}

std::optional<std::string> FaultOf(const fs::path& path)
{
    try {
        Press(path);
    } catch (const loader::LibraryFault& fault) {
        return std::string(fault.what());
    }
    return std::nullopt;
}

#if defined(_WIN32)
bool StillLoaded(const fs::path& path)
{
    return GetModuleHandleW(path.c_str()) != nullptr;
}
#else
bool StillLoaded(const fs::path& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}
#endif

}  // namespace guard_tests

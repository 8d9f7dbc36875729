#include "LibraryPress.h"

#include <dlfcn.h>

#include <memory>
#include <stdexcept>

#include "loader/Guard.h"
#include "loader/Loader.h"

namespace fs = std::filesystem;

namespace guard_tests {

namespace {

struct Release {
    void operator()(HMODULE handle) const { FreeLibrary(handle); }
};
using Library = std::unique_ptr<HINSTANCE__, Release>;

}  // namespace

fs::path Fixture(const std::string& name)
{
    return fs::path(HARNESS_FIXTURE_DIR) / name / "Quilmet.Dll";
}

std::string Press(const fs::path& path)
{
    const Library library(LoadLibraryA(path.c_str()));
    if (!library)
        throw std::runtime_error("cannot load " + path.string());
    const auto entry = reinterpret_cast<loader::TextEntry>(GetProcAddress(library.get(), "CreatePDFFromTwain"));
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

bool StillLoaded(const fs::path& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

}  // namespace guard_tests

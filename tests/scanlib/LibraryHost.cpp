#include "LibraryHost.h"

#include <dlfcn.h>

#include <memory>
#include <stdexcept>

#include "loader/Loader.h"

namespace scantest {

namespace {

struct Release {
    void operator()(HINSTANCE__* handle) const { FreeLibrary(handle); }
};
using Library = std::unique_ptr<HINSTANCE__, Release>;
using Entry = const char* (*)();

}  // namespace

std::filesystem::path LibraryPath()
{
    return QUILMET_LIBRARY_PATH;
}

std::string Press()
{
    const Library library(LoadLibraryA(LibraryPath().c_str()));
    if (!library)
        throw std::runtime_error("cannot load " + LibraryPath().string());
    const auto entry = reinterpret_cast<Entry>(GetProcAddress(library.get(), "CreatePDFFromTwain"));
    if (entry == nullptr)
        throw std::runtime_error("no CreatePDFFromTwain in " + LibraryPath().string());
    const char* text = entry();
    return text != nullptr ? std::string(text) : std::string("<null>");
}

bool LibraryLoaded()
{
    void* handle = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose(handle);
    return true;
}

}  // namespace scantest

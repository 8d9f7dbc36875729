#include "LibraryHandle.h"

#include <dlfcn.h>

bool testing_support::IsLoaded(const std::filesystem::path& path)
{
    // RTLD_NOLOAD hands back a reference only to what is loaded already.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

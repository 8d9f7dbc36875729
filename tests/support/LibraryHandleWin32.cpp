#include <windows.h>

#include "LibraryHandle.h"

bool testing_support::IsLoaded(const std::filesystem::path& path)
{
    // A full path is compared with the full paths of the loaded modules; no
    // reference is taken.
    return GetModuleHandleW(path.wstring().c_str()) != nullptr;
}

// The program's three calls (loader/Loader.h).

#include "Library.h"
#include "loader/Loader.h"

// Each of these three calls forwards its arguments to the win32 library layer and returns that
// layer's result as it is.
HMODULE loader::api::LoadLibraryA(const char* lpLibFileName)
{
    return loader::win32::OpenLibrary(lpLibFileName);
}

auto loader::api::GetProcAddress(HMODULE hModule, const char* lpProcName) -> void (*)()
{
    return loader::win32::ExportOf(hModule, lpProcName);
}

bool loader::api::FreeLibrary(HMODULE hLibModule)
{
    return loader::win32::ReleaseLibrary(hLibModule);
}

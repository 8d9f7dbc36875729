#include "Settings.h"

#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>

#include <cstdlib>

#include "KnownFolder.h"
#include "WideText.h"

namespace scanlib {

// The variable's value from the C runtime's wide environment, as UTF-8.
std::optional<std::string> EnvironmentText(const char* name)
{
    const wchar_t* value = _wgetenv(win32::Widened(name).c_str());
    if (value == nullptr || *value == L'\0')
        return std::nullopt;
    return win32::Utf8Of(value);
}

std::filesystem::path HomeFolder()
{
    return win32::KnownFolder(FOLDERID_Profile).value_or(std::filesystem::path(L"C:\\"));
}

std::filesystem::path ConfigHome()
{
    return win32::KnownFolder(FOLDERID_RoamingAppData).value_or(HomeFolder() / "AppData" / "Roaming");
}

}  // namespace scanlib

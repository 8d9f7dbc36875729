#include "Settings.h"

#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>

#include <cstdlib>
#include <fstream>

#include "KnownFolder.h"
#include "WideText.h"

namespace scanlib {

namespace {

std::string Trimmed(const std::string& text)
{
    const char* const blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::optional<std::string> ConfiguredDevice()
{
    if (const wchar_t* named = _wgetenv(L"QUILMET_DEVICE")) {
        std::string device = Trimmed(win32::Utf8Of(named));
        if (!device.empty())
            return device;
    }
    std::ifstream file(ConfigHome() / "quilmet" / "device");
    for (std::string line; std::getline(file, line);) {
        std::string device = Trimmed(line);
        if (!device.empty())
            return device;
    }
    return std::nullopt;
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

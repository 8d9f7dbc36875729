// The device setting, read the same way on every system; where the
// environment and the configuration folder come from is Settings.cpp's, or
// win32/Settings.cpp's.

#include <fstream>

#include "Settings.h"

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
    if (std::optional<std::string> named = EnvironmentText("QUILMET_DEVICE")) {
        std::string device = Trimmed(*named);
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

}  // namespace scanlib

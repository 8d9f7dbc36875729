#include "Settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace scanlib {

namespace {

std::optional<std::string> Environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

std::string Trimmed(const std::string& text)
{
    const char* const blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<std::filesystem::path> PasswordHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr || *found->pw_dir == '\0')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::string> ConfiguredDevice()
{
    if (std::optional<std::string> named = Environment("QUILMET_DEVICE")) {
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

std::filesystem::path HomeFolder()
{
    if (std::optional<std::string> home = Environment("HOME"))
        return *home;
    return PasswordHome().value_or("/");
}

std::filesystem::path ConfigHome()
{
    if (std::optional<std::string> config = Environment("XDG_CONFIG_HOME")) {
        std::filesystem::path path(*config);
        if (path.is_absolute())
            return path;
    }
    return HomeFolder() / ".config";
}

}  // namespace scanlib

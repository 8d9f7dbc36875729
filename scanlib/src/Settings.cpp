/*
 * Finds the user's home and configuration folders, each from the environment first, then from the
 * password database, and finally from a fixed fallback.
 */
#include "Settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace scanlib {

std::optional<std::string> EnvironmentText(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value counts as unset, so HOME="" falls through to the password database.
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

namespace {

std::optional<std::filesystem::path> PasswordHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit; 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An error, a missing entry or an empty home field all count as no home.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::filesystem::path HomeFolder()
{
    if (std::optional<std::string> home = EnvironmentText("HOME"))
        return *home;
    return PasswordHome().value_or("/");
}

std::filesystem::path ConfigHome()
{
    if (std::optional<std::string> config = EnvironmentText("XDG_CONFIG_HOME")) {
        std::filesystem::path path(*config);
        // A relative XDG_CONFIG_HOME is ignored, and ~/.config is used instead.
        if (path.is_absolute())
            return path;
    }
    return HomeFolder() / ".config";
}

}  // namespace scanlib

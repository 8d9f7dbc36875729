/*
 * Gives the loader's executable path as a string, empty on a filesystem error.
 */
#include "Executable.h"

#include <filesystem>

#include "loader/Loader.h"

std::string forms::ExecutablePath()
{
    try {
        return loader::ExecutablePath().string();
    } catch (const std::filesystem::filesystem_error&) {
        return {};
    }
}

/*
 * Gets the executable's folder by dropping the last component of ExecutablePath().
 */
#include "loader/Loader.h"

std::filesystem::path loader::ExecutableDirectory()
{
    return ExecutablePath().parent_path();
}

#include "Executable.h"

#include <filesystem>

#include "WideText.h"
#include "loader/Loader.h"

std::string forms::ExecutablePath()
{
    // The system names files in UTF-16; the program's text is in the ANSI code
    // page, as the title rule reads it.
    try {
        return win32::ToAnsi(loader::ExecutablePath().native());
    } catch (const std::filesystem::filesystem_error&) {
        return {};
    }
}

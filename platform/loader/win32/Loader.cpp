// loader::Load on Windows, which turns a failed load into a LoadError with
// the system's text, and the executable's path. The loading itself is
// Library.cpp's.

#include <windows.h>

#include "Library.h"
#include "loader/Loader.h"

#include <memory>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct FreeLocal {
    void operator()(char* buffer) const { LocalFree(buffer); }
};

// The system's text for an error, without its line break. A text that names
// the file through the placeholder "%1" gets the name there; any other is
// preceded by the name.
std::string LoadFailureText(DWORD error, const std::string& name)
{
    char* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length = FormatMessageA(flags, nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    const std::unique_ptr<char, FreeLocal> owned(buffer);
    std::string text = length != 0 ? std::string(buffer, length) : "error " + std::to_string(error);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const std::size_t placeholder = text.find("%1");
    if (placeholder == std::string::npos)
        return name + ": " + text;
    return text.replace(placeholder, 2, name);
}

}  // namespace

HMODULE loader::Load(std::string_view fileName)
{
    // LoadLibraryA would cut a name at an embedded NUL, and an empty name
    // names no file.
    if (fileName.empty() || fileName.find('\0') != std::string_view::npos)
        throw LoadError("invalid library name");

    const std::string name(fileName);
    const HMODULE handle = win32::OpenLibrary(name.c_str());
    if (handle == nullptr)
        throw LoadError(LoadFailureText(GetLastError(), name));
    return handle;
}

fs::path loader::ExecutablePath()
{
    // GetModuleFileNameW fills the whole buffer when the path does not fit.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            throw fs::filesystem_error("GetModuleFileNameW",
                                       std::error_code(int(GetLastError()), std::system_category()));
        if (length < path.size()) {
            path.resize(length);
            return fs::path(path);
        }
        path.resize(path.size() * 2);
    }
}

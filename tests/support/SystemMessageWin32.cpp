#include <windows.h>

#include "SystemMessage.h"

#include <memory>
#include <stdexcept>

namespace {

struct FreeLocal {
    void operator()(char* buffer) const { LocalFree(buffer); }
};

}  // namespace

std::string testing_support::SystemMessage(unsigned long error, const std::string& insert)
{
    // The insert goes through FormatMessage's own argument array, not through
    // a search for "%1" in the text, so that the expected text does not share
    // the loader's way of naming the file.
    DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(insert.c_str())};
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                        (insert.empty() ? FORMAT_MESSAGE_IGNORE_INSERTS : FORMAT_MESSAGE_ARGUMENT_ARRAY);
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(flags, nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0,
                                        reinterpret_cast<va_list*>(arguments));
    const std::unique_ptr<char, FreeLocal> owned(buffer);
    if (length == 0)
        throw std::runtime_error("the system has no message for error " + std::to_string(error));

    // Every message of the system's table ends with one line break.
    std::string text(buffer, length);
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    return text;
}

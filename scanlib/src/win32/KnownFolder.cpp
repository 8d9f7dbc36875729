#include "KnownFolder.h"

#include <shlobj.h>

#include <memory>

namespace scanlib::win32 {

namespace {

struct TaskMemoryDeleter {
    void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

std::optional<std::filesystem::path> KnownFolder(const GUID& id)
{
    wchar_t* found = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found);
    // The path is the caller's to free, even when the call fails.
    const std::unique_ptr<wchar_t, TaskMemoryDeleter> path(found);
    if (FAILED(result) || path == nullptr || *path == L'\0')
        return std::nullopt;
    return std::filesystem::path(path.get());
}

}  // namespace scanlib::win32

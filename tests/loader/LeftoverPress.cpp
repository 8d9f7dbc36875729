// No system header here (see LeftoverPress.h): LoadLibraryA, GetProcAddress
// and FreeLibrary below are the loader's.
#include "LeftoverPress.h"

#include <optional>
#include <utility>

#include "loader/Guard.h"
#include "loader/Loader.h"
#include "loader/ProcessSettings.h"

namespace fs = std::filesystem;

namespace leftovers {

PressedLibrary::PressedLibrary(const fs::path& path) : path_(path), handle_(LoadLibraryA(path.string().c_str()))
{
    if (handle_ == nullptr)
        throw PressError("cannot load " + path.string());
}

PressedLibrary::~PressedLibrary()
{
    if (handle_ != nullptr)
        FreeLibrary(handle_);
}

std::string PressedLibrary::Call() const
{
    // Through the type that matches every function, as the harness casts it.
    const auto entry = reinterpret_cast<loader::TextEntry>(
        reinterpret_cast<void (*)()>(GetProcAddress(handle_, "CreatePDFFromTwain")));
    if (entry == nullptr)
        throw PressError("no CreatePDFFromTwain in " + path_.string());
    try {
        return loader::CallForText(entry);
    } catch (const loader::LibraryFault& fault) {
        return std::string("fault: ") + fault.what();
    }
}

bool PressedLibrary::Release()
{
    HINSTANCE__* const handle = handle_;
    handle_ = nullptr;
    return FreeLibrary(handle);
}

void KeepProcessSettings()
{
    loader::KeepProcessSettings();
}

bool LoadsNow(const fs::path& path)
{
    HINSTANCE__* const handle = LoadLibraryA(path.string().c_str());
    if (handle == nullptr)
        return false;
    FreeLibrary(handle);
    return true;
}

std::vector<std::string> TakeNotices()
{
    // Each kind is told once, so a loader that keeps giving texts stops here
    // and shows in the count rather than hanging the test.
    constexpr std::size_t kMost = 32;
    std::vector<std::string> notices;
    while (notices.size() < kMost) {
        std::optional<std::string> notice = loader::TakeReleaseNotice();
        if (!notice)
            break;
        notices.push_back(std::move(*notice));
    }
    return notices;
}

}  // namespace leftovers

#pragma once
// A fixture library pressed through the loader's own calls, as the harness
// presses Quilmet.Dll: LoadLibraryA with its full path, GetProcAddress of
// CreatePDFFromTwain, loader::CallForText and FreeLibrary, then every text
// that loader::TakeReleaseNotice has to tell.
//
// Its one source file does not include the system's header: in a file that
// does, those three names are the system's own calls (loader/Loader.h), and
// the tests of what a release leaves behind need the loader's.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

struct HINSTANCE__;

namespace leftovers {

// A press could not take place: the library did not load or has no entry point.
class PressError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One reference to a library from the loader's LoadLibraryA. Release gives it
// back; a library not released by then is released when the object goes.
class PressedLibrary {
public:
    // Throws PressError when the library cannot be loaded.
    explicit PressedLibrary(const std::filesystem::path& path);
    PressedLibrary(const PressedLibrary&) = delete;
    PressedLibrary& operator=(const PressedLibrary&) = delete;
    ~PressedLibrary();

    // The module's handle, its base address; null once released.
    HINSTANCE__* handle() const { return handle_; }

    // CreatePDFFromTwain's text through the fault guard, or "fault: " and the
    // guard's text. Throws PressError when the library has no entry point.
    std::string Call() const;

    // The loader's FreeLibrary; true when it reports success.
    bool Release();

private:
    std::filesystem::path path_;
    HINSTANCE__* handle_;
};

// Runs loader::KeepProcessSettings, as the harness's start-up does; later
// calls do nothing.
void KeepProcessSettings();

// Whether the loader's LoadLibraryA loads the library now; a reference it
// got is given back at once.
bool LoadsNow(const std::filesystem::path& path);

// Every text that loader::TakeReleaseNotice gives now, in its order.
std::vector<std::string> TakeNotices();

}  // namespace leftovers

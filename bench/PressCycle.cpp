/*
 * Each cycle opens the library, looks up the text entry, calls it and copies its result into a
 * std::string before releasing the handle, so the returned value does not rely on the library
 * staying loaded. CheckCycles keeps the process settings first. It then compares each cycle's text
 * with kAsciiText and, after each cycle, asks testing_support::IsLoaded about the path.
 */
#include "PressCycle.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <stdexcept>

#include "LibraryHandle.h"
#include "loader/Guard.h"
#include "loader/Loader.h"
#include "loader/ProcessSettings.h"

namespace {

using TextEntry = const char* (*)();

#if !defined(_WIN32)
std::string LinkerText()
{
    const char* text = dlerror();
    // dlerror returns null when no error has been recorded since its last call, hence the fallback
    // text.
    return text != nullptr ? text : "unknown dynamic linker failure";
}
#endif

}  // namespace

std::string bench::HarnessCycle()
{
    // Released on every way out, as the harness's press does.
    const testing_support::ScopedLibrary library(loader::api::LoadLibraryA(kLibraryName));
    if (!library)
        throw std::runtime_error("LoadLibraryA could not load Quilmet.Dll");
    const auto entry = testing_support::ExportOf<TextEntry>(library.get(), kEntryName);
    if (entry == nullptr)
        throw std::runtime_error("GetProcAddress found no CreatePDFFromTwain");
    return loader::CallForText(entry);
}

#if defined(_WIN32)
// The system's own calls, by full path.
std::string bench::BareCycle(const std::string& path)
{
    const HMODULE handle = ::LoadLibraryA(path.c_str());
    if (handle == nullptr)
        throw std::runtime_error("LoadLibraryA could not load " + path);
    const auto entry = reinterpret_cast<TextEntry>(reinterpret_cast<void*>(::GetProcAddress(handle, kEntryName)));
    if (entry == nullptr) {
        ::FreeLibrary(handle);
        throw std::runtime_error("GetProcAddress found no CreatePDFFromTwain in " + path);
    }
    const char* text = entry();
    std::string copy(text, text != nullptr ? std::strlen(text) : 0);
    ::FreeLibrary(handle);
    return copy;
}
#else
std::string bench::BareCycle(const std::string& path)
{
    // RTLD_NOW makes unresolved symbols fail here at dlopen rather than later at the call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error("dlopen: " + LinkerText());
    const auto entry = reinterpret_cast<TextEntry>(dlsym(handle, kEntryName));
    if (entry == nullptr) {
        // The handle is released before throwing, since nothing else in this function owns it.
        dlclose(handle);
        throw std::runtime_error("dlsym: " + LinkerText());
    }
    const char* text = entry();
    // A null result becomes an empty string, which then fails the comparison with kAsciiText in
    // CheckCycles.
    std::string copy(text, text != nullptr ? std::strlen(text) : 0);
    dlclose(handle);
    return copy;
}
#endif

std::string bench::LibraryBesideExecutable()
{
    return (loader::ExecutableDirectory() / kLibraryName).string();
}

void bench::CheckCycles(const std::string& path)
{
    loader::KeepProcessSettings();
    if (HarnessCycle() != kAsciiText)
        throw std::runtime_error("the harness's cycle did not return the ascii text");
    // The harness cycle is checked for unloading before the bare one runs, so a leftover load is
    // charged to the cycle that caused it.
    if (testing_support::IsLoaded(path))
        throw std::runtime_error("the harness's cycle left " + path + " loaded");
    if (BareCycle(path) != kAsciiText)
        throw std::runtime_error("the bare cycle did not return the ascii text");
    if (testing_support::IsLoaded(path))
        throw std::runtime_error("the bare cycle left " + path + " loaded");
}

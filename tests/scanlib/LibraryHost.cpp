/*
 * Performs one press from the host side: it loads the library from its build-given path, finds
 * CreatePDFFromTwain, and copies the text while the library is still held; LibraryLoaded checks
 * afterwards whether it remains mapped.
 */
#include "LibraryHost.h"

#include <stdexcept>

#include "LibraryHandle.h"

namespace scantest {

namespace {

using Entry = const char* (*)();

}  // namespace

std::filesystem::path LibraryPath()
{
    return QUILMET_LIBRARY_PATH;
}

std::string Press()
{
    const testing_support::ScopedLibrary library(LoadLibraryA(LibraryPath().c_str()));
    if (!library)
        throw std::runtime_error("cannot load " + LibraryPath().string());
    const auto entry = testing_support::ExportOf<Entry>(library.get(), "CreatePDFFromTwain");
    if (entry == nullptr)
        throw std::runtime_error("no CreatePDFFromTwain in " + LibraryPath().string());
    const char* text = entry();
    // A null result becomes "<null>", so a std::string is never built from a null pointer.
    return text != nullptr ? std::string(text) : std::string("<null>");
}

bool LibraryLoaded()
{
    return testing_support::IsLoaded(LibraryPath());
}

}  // namespace scantest

#pragma once
// The host side of a press, as the harness does it: load Quilmet.Dll by its
// full path with the platform's loader, call CreatePDFFromTwain, copy the text
// and release the library again.

#include <filesystem>
#include <string>

namespace scantest {

// The library under test, as the build placed it beside the harness.
std::filesystem::path LibraryPath();

// One press: the text the library returned ("<null>" for a null pointer).
// Throws std::runtime_error when the library cannot be loaded or lacks the
// export.
std::string Press();

// Whether the library is mapped into this process now.
bool LibraryLoaded();

}  // namespace scantest

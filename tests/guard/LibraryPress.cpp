/*
 * Loads a fixture library by its path, resolves its CreatePDFFromTwain export and makes the
 * loader's guarded call for the export's text. FaultOf turns a loader::LibraryFault from that call
 * into its message, and StillLoaded asks the support code whether the path is still loaded.
 */
#include "LibraryPress.h"

#include <stdexcept>

#include "LibraryHandle.h"
#include "loader/Guard.h"
#include "loader/Loader.h"

namespace fs = std::filesystem;

namespace guard_tests {

fs::path Fixture(const std::string& name)
{
    return fs::path(HARNESS_FIXTURE_DIR) / name / "Quilmet.Dll";
}

std::string Press(const fs::path& path)
{
    const testing_support::ScopedLibrary library(LoadLibraryA(path.string().c_str()));
    if (!library)
        throw std::runtime_error("cannot load " + path.string());
    const auto entry = testing_support::ExportOf<loader::TextEntry>(library.get(), "CreatePDFFromTwain");
    if (entry == nullptr)
        throw std::runtime_error("no entry point in " + path.string());
    return loader::CallForText(entry);
}

std::optional<std::string> FaultOf(const fs::path& path)
{
    try {
        // Only LibraryFault is caught here; the std::runtime_error from a failed load or lookup
        // passes on to the test.
        Press(path);
    } catch (const loader::LibraryFault& fault) {
        return std::string(fault.what());
    }
    return std::nullopt;
}

bool StillLoaded(const fs::path& path)
{
    return testing_support::IsLoaded(path);
}

}  // namespace guard_tests

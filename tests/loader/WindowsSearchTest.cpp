// Where the loader's LoadLibraryA looks for a bare library name once the
// start-up (loader::KeepProcessSettings) has made the search safe: beside the
// executable, then in the system's folders, never in the working directory
// and never on PATH. Each case
// puts Quilmet.Dll, or a file or folder of that name, beside this executable,
// into the working directory and into a folder on PATH, loads the name and
// checks which file was loaded or why nothing was. The cases share the folder
// beside the executable and set the process's working directory and PATH, so
// they run one at a time and put all three back.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "LibraryCode.h"
#include "LibraryHandle.h"
#include "SystemMessage.h"
#include "TempFolder.h"
#include "loader/Loader.h"
#include "loader/ProcessSettings.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLibraryName = "Quilmet.Dll";

// Where a case puts something: beside the executable, in the working
// directory, or in the folder that the case puts on PATH.
enum class Folder { Beside, WorkingDirectory, OnPath };

// What a case puts there.
enum class Content { Library, OtherBitnessLibrary, Text, Folder };

struct Placement {
    Folder folder;
    Content content;
    std::string fixture = "ascii";
    std::string fileName = kLibraryName;
};

// A load error's text: the part that the loader writes itself, then the
// system's message for the error in the running locale, which names the file
// itself where its wording has a place for the name.
struct LoadFailure {
    std::string ownPart{};
    DWORD error = ERROR_SUCCESS;
    std::string nameInMessage{};
};

std::string TextOf(const LoadFailure& failure)
{
    return failure.ownPart + testing_support::SystemMessage(failure.error, failure.nameInMessage);
}

// The failures of the cases, each with its text as Wine words it in English.
// "Quilmet.Dll: Module not found."
const LoadFailure kNotFound{.ownPart = "Quilmet.Dll: ", .error = ERROR_MOD_NOT_FOUND};
// ".\Quilmet.Dll: Module not found."
const LoadFailure kRelativeNotFound{.ownPart = ".\\Quilmet.Dll: ", .error = ERROR_MOD_NOT_FOUND};
// "Bad EXE format for Quilmet.Dll."
const LoadFailure kBadFormat{.error = ERROR_BAD_EXE_FORMAT, .nameInMessage = "Quilmet.Dll"};
// "Quilmet.Dll: Access denied."
const LoadFailure kAccessDenied{.ownPart = "Quilmet.Dll: ", .error = ERROR_ACCESS_DENIED};

struct SearchCase {
    std::string label;
    std::vector<Placement> placements;
    std::string request = kLibraryName;
    Folder loadedFrom = Folder::Beside;
    std::string loadedName;  // the file expected to be loaded; empty when the load must fail
    LoadFailure failure;     // the load error when it must fail
};

void PrintTo(const SearchCase& searchCase, std::ostream* out)
{
    *out << searchCase.label;
}

SearchCase Loads(std::string label, std::vector<Placement> placements, Folder from, std::string request = kLibraryName,
                 std::string loadedName = kLibraryName)
{
    return {std::move(label), std::move(placements), std::move(request), from, std::move(loadedName), {}};
}

SearchCase Fails(std::string label, std::vector<Placement> placements, LoadFailure failure,
                 std::string request = kLibraryName)
{
    return {std::move(label), std::move(placements), std::move(request), Folder::Beside, "", std::move(failure)};
}

Placement LibraryIn(Folder folder, std::string fixture = "ascii", std::string fileName = kLibraryName)
{
    return {folder, Content::Library, std::move(fixture), std::move(fileName)};
}

// Sets the process's working directory and PATH for a case and puts both back.
class SearchEnvironment {
public:
    SearchEnvironment() : workingDirectory_(fs::current_path())
    {
        const DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
        path_.resize(length);
        path_.resize(GetEnvironmentVariableW(L"PATH", path_.data(), length));
    }
    SearchEnvironment(const SearchEnvironment&) = delete;
    SearchEnvironment& operator=(const SearchEnvironment&) = delete;
    ~SearchEnvironment()
    {
        fs::current_path(workingDirectory_);
        SetEnvironmentVariableW(L"PATH", path_.c_str());
    }

    void Enter(const fs::path& folder) const { fs::current_path(folder); }
    void PutFirstOnPath(const fs::path& folder) const
    {
        SetEnvironmentVariableW(L"PATH", (folder.wstring() + L";" + path_).c_str());
    }

private:
    fs::path workingDirectory_;
    std::wstring path_;
};

class SearchFolders {
public:
    SearchFolders()
    {
        fs::create_directory(root_.path() / "cwd");
        fs::create_directory(root_.path() / "lib");
    }
    SearchFolders(const SearchFolders&) = delete;
    SearchFolders& operator=(const SearchFolders&) = delete;
    // What a case put beside the executable goes with it.
    ~SearchFolders()
    {
        std::error_code ignored;
        for (const fs::path& placed : besideExecutable_)
            fs::remove_all(placed, ignored);
    }

    fs::path Of(Folder folder) const
    {
        switch (folder) {
        case Folder::Beside:
            return loader::ExecutableDirectory();
        case Folder::WorkingDirectory:
            return root_.path() / "cwd";
        case Folder::OnPath:
            return root_.path() / "lib";
        }
        return {};
    }

    void Place(const Placement& placement)
    {
        const fs::path target = Of(placement.folder) / placement.fileName;
        if (placement.folder == Folder::Beside)
            besideExecutable_.push_back(target);
        switch (placement.content) {
        case Content::Library:
            fs::copy_file(FixturePath(placement.fixture), target);
            break;
        case Content::OtherBitnessLibrary:
            fs::copy_file(OTHER_BITNESS_FIXTURE, target);
            break;
        case Content::Text:
            std::ofstream(target) << "This is a text file that only carries the library's name.\n";
            break;
        case Content::Folder:
            fs::create_directory(target);
            break;
        }
    }

private:
    TempFolder root_;
    std::vector<fs::path> besideExecutable_;
};

// What loading the name gave: "loaded" with the module's file, or the load error's text.
struct Outcome {
    fs::path loaded;
    std::string failure;
};

Outcome LoadByName(const std::string& name)
{
    try {
        const testing_support::ScopedLibrary library(loader::Load(name));
        std::wstring file(MAX_PATH * 4, L'\0');
        file.resize(GetModuleFileNameW(library.get(), file.data(), DWORD(file.size())));
        return {fs::path(file), ""};
    } catch (const loader::LoadError& error) {
        return {{}, error.what()};
    }
}

// A case's folders and environment, in a process whose start-up call has run.
class SearchTest : public testing::Test {
protected:
    static void SetUpTestSuite() { loader::KeepProcessSettings(); }

    SearchEnvironment environment_;
    SearchFolders folders_;
};

class SearchOrder : public SearchTest, public testing::WithParamInterface<SearchCase> {};

TEST_P(SearchOrder, LoadsTheExpectedFileOrFails)
{
    const SearchCase& searchCase = GetParam();
    for (const Placement& placement : searchCase.placements)
        folders_.Place(placement);
    environment_.Enter(folders_.Of(Folder::WorkingDirectory));
    environment_.PutFirstOnPath(folders_.Of(Folder::OnPath));

    const Outcome outcome = LoadByName(searchCase.request);
    if (searchCase.loadedName.empty()) {
        EXPECT_EQ(outcome.failure, TextOf(searchCase.failure)) << "loaded " << outcome.loaded;
    } else {
        ASSERT_EQ(outcome.failure, "");
        const fs::path expected = folders_.Of(searchCase.loadedFrom) / searchCase.loadedName;
        EXPECT_TRUE(fs::equivalent(outcome.loaded, expected)) << outcome.loaded << " is not " << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loader, SearchOrder,
    testing::Values(Loads("BesideTheExecutable", {LibraryIn(Folder::Beside)}, Folder::Beside),
                    Fails("OnlyInTheWorkingDirectory", {LibraryIn(Folder::WorkingDirectory)}, kNotFound),
                    Fails("OnlyOnPath", {LibraryIn(Folder::OnPath)}, kNotFound),
                    Fails("OnPathAndInTheWorkingDirectory",
                          {LibraryIn(Folder::WorkingDirectory), LibraryIn(Folder::OnPath)}, kNotFound),
                    Loads("BesideTheExecutableWinsOverPath", {LibraryIn(Folder::Beside), LibraryIn(Folder::OnPath)},
                          Folder::Beside),
                    // File names are case-insensitive here, export names are not (LoaderApiTest).
                    Loads("OtherLetterCaseBesideTheExecutable", {LibraryIn(Folder::Beside, "ascii", "quilmet.dll")},
                          Folder::Beside, kLibraryName, "quilmet.dll"),
                    Loads("RequestedInOtherLetterCase", {LibraryIn(Folder::Beside)}, Folder::Beside, "QUILMET.DLL"),
                    Fails("NotADllBesideTheExecutable", {{Folder::Beside, Content::Text}}, kBadFormat),
                    Fails("FolderBesideTheExecutable", {{Folder::Beside, Content::Folder}}, kAccessDenied),
                    Fails("OtherBitnessLibraryBesideTheExecutable", {{Folder::Beside, Content::OtherBitnessLibrary}},
                          kBadFormat),
                    // Its dependency lies in a folder of its own, which no search reaches.
                    // Wine keeps the file open after that failed load, so it is put into
                    // the case's own folder, not beside the executable, which later cases use.
                    Fails("MissingDependency", {LibraryIn(Folder::OnPath, "missing_dependency")}, kNotFound),
                    // A relative path is searched for like a name, never against the working directory.
                    Fails("RelativePathOnlyInTheWorkingDirectory", {LibraryIn(Folder::WorkingDirectory)},
                          kRelativeNotFound, ".\\Quilmet.Dll")),
    [](const testing::TestParamInfo<SearchCase>& info) { return info.param.label; });

// A library may point the search folder at a folder of its own and narrow the
// system's default folders; the end of its piece of library code puts the
// harness's settings back, so that the folder is searched no more.
TEST_F(SearchTest, LibraryCodeThatChangesTheSearchIsUndone)
{
    folders_.Place(LibraryIn(Folder::OnPath));
    {
        const loader::LibraryCodeScope libraryCode;
        ASSERT_NE(SetDllDirectoryW(folders_.Of(Folder::OnPath).c_str()), 0);
        ASSERT_NE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS), 0);
        ASSERT_EQ(LoadByName(kLibraryName).failure, "") << "the change did not reach the search";
    }
    EXPECT_EQ(LoadByName(kLibraryName).failure, TextOf(kNotFound));
}

// In a process of its own, since the start-up call cannot be undone: before
// it the system searches the working directory, after it no longer.
TEST(SearchStartUpDeathTest, KeepingTheSettingsTakesTheWorkingDirectoryOut)
{
    const auto steps = [] {
        const SearchEnvironment environment;
        SearchFolders folders;
        folders.Place(LibraryIn(Folder::WorkingDirectory));
        environment.Enter(folders.Of(Folder::WorkingDirectory));
        const std::string before = LoadByName(kLibraryName).failure;
        loader::KeepProcessSettings();
        const std::string after = LoadByName(kLibraryName).failure;
        return "before: " + (before.empty() ? std::string("loaded") : before) + "\nafter: " + after + "\n";
    };
    EXPECT_EXIT(
        {
            const std::string seen = steps();
            std::fputs(seen.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), testing::Eq("before: loaded\nafter: " + TextOf(kNotFound) + "\n"));
}

}  // namespace

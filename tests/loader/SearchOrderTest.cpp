// Where a bare library name is looked for. Each case lays out folders with a
// copy of the probe program, runs it with its own working directory and
// LD_LIBRARY_PATH (which glibc reads only at start-up), and checks which file
// it loaded or why it failed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "Fixtures.h"
#include "TempFolder.h"

namespace fs = std::filesystem;
using testing::ContainsRegex;
using testing::StartsWith;
using testing_support::ChildOutcome;
using testing_support::RunProgram;

namespace {

constexpr const char* kLibraryName = "Quilmet.Dll";
constexpr std::chrono::seconds kProbeTimeLimit{30};

// What a case puts into one of its folders.
enum class Content { Library, Text, Folder };

struct Placement {
    std::string folder;  // below the case's root: "bin" holds the probe, "cwd" is its working directory
    Content content;
    std::string fixture;
    std::string fileName;
};

Placement LibraryIn(std::string folder, std::string fixture = "ascii", std::string fileName = kLibraryName)
{
    return {std::move(folder), Content::Library, std::move(fixture), std::move(fileName)};
}

Placement TextFileIn(std::string folder)
{
    return {std::move(folder), Content::Text, "", kLibraryName};
}

Placement FolderIn(std::string folder)
{
    return {std::move(folder), Content::Folder, "", kLibraryName};
}

struct SearchCase {
    std::string label;
    std::vector<Placement> placements;
    std::optional<std::string> ldLibraryPath;  // "{lib}" stands for the absolute path of the folder "lib"
    std::string request;
    std::string loadedFrom;      // folder expected to hold the loaded library; empty when the load must fail
    std::string failurePattern;  // what the failure text must contain
};

SearchCase Loads(std::string label, std::vector<Placement> placements, std::optional<std::string> ldLibraryPath,
                 std::string loadedFrom, std::string request = kLibraryName)
{
    return {std::move(label),   std::move(placements), std::move(ldLibraryPath),
            std::move(request), std::move(loadedFrom), ""};
}

SearchCase Fails(std::string label, std::vector<Placement> placements, std::optional<std::string> ldLibraryPath,
                 std::string failurePattern, std::string request = kLibraryName)
{
    return {std::move(label),         std::move(placements), std::move(ldLibraryPath), std::move(request), "",
            std::move(failurePattern)};
}

void PrintTo(const SearchCase& searchCase, std::ostream* out)
{
    *out << searchCase.label;
}

// Puts the placement's file, text file or folder into its folder below the root.
void Place(const fs::path& root, const Placement& placement)
{
    const fs::path folder = root / placement.folder;
    fs::create_directories(folder);
    const fs::path target = folder / placement.fileName;
    switch (placement.content) {
    case Content::Library:
        fs::copy_file(FixturePath(placement.fixture), target);
        break;
    case Content::Text:
        std::ofstream(target) << "This is a text file that only carries the library's name.\n";
        break;
    case Content::Folder:
        fs::create_directory(target);
        break;
    }
}

// Replaces each "{lib}" with the absolute path of the case's lib folder.
std::string Expand(std::string text, const fs::path& libFolder)
{
    const std::string token = "{lib}";
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
        text.replace(at, token.size(), libFolder.string());
    return text;
}

class SearchOrder : public testing::TestWithParam<SearchCase> {
protected:
    // Lays out the case's folders, runs the probe in them and returns its result.
    ChildOutcome RunProbe(const SearchCase& searchCase)
    {
        for (const char* folder : {"bin", "cwd", "lib"})
            fs::create_directories(root_.path() / folder);
        const fs::path probe = root_.path() / "bin" / "loader_probe";
        fs::copy_file(LOADER_PROBE_PATH, probe);
        for (const Placement& placement : searchCase.placements)
            Place(root_.path(), placement);

        // The C locale keeps the dynamic linker's messages in English.
        std::vector<std::string> environment{"LANG=C", "LC_ALL=C"};
        if (searchCase.ldLibraryPath)
            environment.push_back("LD_LIBRARY_PATH=" + Expand(*searchCase.ldLibraryPath, root_.path() / "lib"));
        return RunProgram(probe, {searchCase.request}, root_.path() / "cwd", environment, kProbeTimeLimit);
    }

    TempFolder root_;
};

TEST_P(SearchOrder, LoadsTheExpectedFileOrFails)
{
    const SearchCase& searchCase = GetParam();
    const ChildOutcome result = RunProbe(searchCase);
    if (searchCase.loadedFrom.empty()) {
        EXPECT_EQ(result.exitCode, 1) << Describe(result);
        EXPECT_THAT(result.output, StartsWith("failed: "));
        EXPECT_THAT(result.output, ContainsRegex(searchCase.failurePattern));
    } else {
        EXPECT_EQ(result.exitCode, 0) << Describe(result);
        EXPECT_EQ(result.output, "loaded " + (root_.path() / searchCase.loadedFrom / kLibraryName).string() + "\n");
    }
}

const std::string kNoSuchFile = "No such file or directory";
const std::string kOnlyInCwd = "not found in the library search path outside the working directory";
const std::nullopt_t kNoPath = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Loader, SearchOrder,
    testing::Values(
        Loads("BesideTheExecutable", {LibraryIn("bin")}, kNoPath, "bin"),
        Fails("OnlyInTheWorkingDirectory", {LibraryIn("cwd")}, kNoPath, kNoSuchFile),
        Fails("OnlyInTheWorkingDirectoryWithDotInPath", {LibraryIn("cwd")}, ".", kOnlyInCwd),
        Fails("OnlyInTheWorkingDirectoryWithEmptyPathElement", {LibraryIn("cwd")}, ":{lib}", kOnlyInCwd),
        // glibc also looks in hardware-capability folders below each search folder.
        Fails("InCapabilityFolderBelowRelativePathElement", {LibraryIn("cwd/sub/glibc-hwcaps/x86-64-v2")}, "sub",
              kOnlyInCwd),
        Fails("InDeepestLegacyCapabilityFolderBelowTheWorkingDirectory", {LibraryIn("cwd/tls/x86_64/x86_64")},
              "{lib}:", kOnlyInCwd),
        Loads("InTheWorkingDirectoryAndAnAbsolutePathElement", {LibraryIn("cwd"), LibraryIn("lib")}, ".:{lib}", "lib"),
        Loads("BesideTheExecutableWinsOverLibraryPath", {LibraryIn("bin"), LibraryIn("lib")}, "{lib}", "bin"),
        Loads("OnlyInAnAbsolutePathElement", {LibraryIn("lib")}, "{lib}", "lib"),
        Fails("Missing", {}, kNoPath, kNoSuchFile),
        Fails("OtherLetterCaseBesideTheExecutable", {LibraryIn("bin", "ascii", "quilmet.dll")}, kNoPath, kNoSuchFile),
        Fails("RequestedInOtherLetterCase", {LibraryIn("bin")}, kNoPath, kNoSuchFile, "QUILMET.DLL"),
        Fails("NotAnElfFileBesideTheExecutableIsFinal", {TextFileIn("bin"), LibraryIn("lib")}, "{lib}",
              "invalid ELF header|file too short"),
        Fails("FolderBesideTheExecutableIsFinal", {FolderIn("bin"), LibraryIn("lib")}, "{lib}", "Is a directory"),
        Fails("MissingDependency", {LibraryIn("bin", "missing_dependency")}, kNoPath, "libquilmet_dependency\\.so"),
        Loads("PathWithSlashIsUsedAsGiven", {LibraryIn("cwd")}, kNoPath, "cwd", "./Quilmet.Dll")),
    [](const testing::TestParamInfo<SearchCase>& info) { return info.param.label; });

}  // namespace

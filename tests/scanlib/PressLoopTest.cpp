// A hundred presses with the test device, as a user pressing 调用 again and
// again would make them: each one a complete load, call and release. Nothing
// may pile up in the process, every press must leave a valid A4 PDF of its own
// in the documents folder, and the library must be gone after each release.
// The pages are scanned at 150 dpi, which keeps the hundred quick under the
// sanitizers; the full 300 dpi page is ScanModesTest's and the harness's.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <sstream>

#include "LibraryHost.h"
#include "Support.h"
#include "sharemem/ShareMem.h"

namespace scantest {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

constexpr int kPresses = 100;

// A4 in points; 1240 x 1753 pixels at 150 dpi come within a point of it.
constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;

TEST(PressLoop, HundredPressesWithTheTestDeviceLeaveHundredA4Pdfs)
{
    const SaneConfig config(TestOptions{{"resolution", "150"}});
    const UserHome user(config.path());
    // The harness holds the shared heap while it runs; the library joins it.
    const sharemem::Unit hostHeap;
    const std::size_t descriptors = OpenDescriptors();
    const std::size_t threads = Threads();
    static const std::regex name(R"(scan-\d{8}-\d{6}(-\d+)?\.pdf)");

    std::set<fs::path> written;
    for (int press = 0; press < kPresses; ++press) {
        const std::string text = Press();
        ASSERT_FALSE(LibraryLoaded()) << "press " << press << " left the library loaded";
        const std::optional<fs::path> path = SavedPath(text);
        ASSERT_TRUE(path) << "press " << press << ": " << text;
        EXPECT_THAT(text, StartsWith("Scanned test:0, Color, 150 dpi, 210 x 297 mm (595 x 841 pt), saved as "));
        EXPECT_EQ(path->parent_path(), user.documents());
        EXPECT_TRUE(std::regex_match(path->filename().string(), name)) << *path;
        EXPECT_TRUE(fs::is_regular_file(*path)) << *path;
        EXPECT_TRUE(written.insert(*path).second) << "press " << press << " wrote " << *path << " again";
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(Threads(), threads);
    // One file a press and nothing else: no temporary file stayed behind.
    EXPECT_EQ(user.DocumentFiles().size(), written.size());

    for (const fs::path& pdf : written) {
        const CommandResult check = RunTool({"qpdf", "--check", pdf.string()});
        EXPECT_EQ(check.status, 0) << pdf << ":\n" << check.output;
        const std::optional<PageSize> size = PdfPageSize(pdf);
        ASSERT_TRUE(size) << pdf;
        EXPECT_NEAR(size->width, kA4Width, 1.0) << pdf;
        EXPECT_NEAR(size->height, kA4Height, 1.0) << pdf;
    }
}

// What the dynamic linker needs to unload the library after each press, and
// that it shows the host nothing but its one export.
TEST(LibraryHygiene, NoUniqueSymbolsNoNodeleteOneExport)
{
    const CommandResult symbols = RunTool({READELF_PATH, "-W", "--dyn-syms", LibraryPath().string()});
    ASSERT_EQ(symbols.status, 0) << symbols.output;
    EXPECT_THAT(symbols.output, Not(HasSubstr("UNIQUE")));

    const CommandResult dynamic = RunTool({READELF_PATH, "-W", "-d", LibraryPath().string()});
    ASSERT_EQ(dynamic.status, 0) << dynamic.output;
    EXPECT_THAT(dynamic.output, Not(HasSubstr("NODELETE")));

    // Symbols with a section index are defined here; "UND" ones are imports.
    std::set<std::string> defined;
    std::istringstream lines(symbols.output);
    static const std::regex row(R"(^\s*\d+:\s+\S+\s+\d+\s+\S+\s+(GLOBAL|WEAK)\s+DEFAULT\s+(\d+)\s+(\S+))");
    for (std::string line; std::getline(lines, line);)
        if (std::smatch match; std::regex_search(line, match, row))
            defined.insert(match[3]);
    EXPECT_EQ(defined, std::set<std::string>{"CreatePDFFromTwain"});
}

}  // namespace
}  // namespace scantest

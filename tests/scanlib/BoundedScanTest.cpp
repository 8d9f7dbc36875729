// Scans that cannot finish must still end the call in bounded time, with a
// text that says why: a frame at a depth this library cannot store (the test
// device at 12 bits, whose reader gives up without ending its pipe), a scanner
// that stops sending in the middle of the page (the "stall" backend built
// beside this suite), and a scan area too small for a PDF page. Each press
// runs in a child process with a deadline, so that a hang fails the case
// instead of the suite.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "ChildProcess.h"
#include "LibraryHost.h"
#include "Support.h"

namespace scantest {
namespace {

using namespace std::chrono_literals;
using testing::IsEmpty;

struct BoundCase {
    const char* name;
    TestOptions testOptions;  // for the test backend
    std::vector<std::string> backends;
    std::optional<std::string> libraryPath;  // LD_LIBRARY_PATH, where SANE finds extra backends
    const char* text;
    // How long the press may take: a stall is noticed after 20 s without data.
    std::chrono::milliseconds bound;
};

class BoundedPress : public testing::TestWithParam<BoundCase> {};

TEST_P(BoundedPress, EndsInTimeWithTheCauseAndWritesNothing)
{
    const BoundCase& bound = GetParam();
    const SaneConfig config(bound.testOptions, bound.backends);
    const UserHome user(config.path());
    const ScopedEnvironment libraries({{"LD_LIBRARY_PATH", bound.libraryPath}});

    const testing_support::ChildOutcome outcome = testing_support::RunInChild([] { return Press(); }, bound.bound);
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0) << testing_support::Describe(outcome);
    EXPECT_EQ(outcome.report, bound.text);
    EXPECT_THAT(user.DocumentFiles(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, BoundedPress,
    testing::Values(
        BoundCase{"TwelveBitSamples",
                  {{"depth", "12"}, {"resolution", "50"}},
                  {"test"},
                  std::nullopt,
                  "Scanner test:0 sends 12-bit samples, which this library cannot store.",
                  10s},
        BoundCase{"TwelveBitGrey",
                  {{"mode", "Gray"}, {"depth", "12"}, {"resolution", "50"}},
                  {"test"},
                  std::nullopt,
                  "Scanner test:0 sends 12-bit samples, which this library cannot store.",
                  10s},
        BoundCase{"StopsMidFrame",
                  {},
                  {"stall"},
                  SCANLIB_BACKEND_DIR,
                  "Scanner stall:0 stopped sending in the middle of the page.",
                  40s},
        // 0.2 mm at 300 dpi: 2 x 2 pixels, 0.5 x 0.5 pt.
        BoundCase{"AreaUnderThreePoints",
                  {{"br_x", "0.2"}, {"br_y", "0.2"}},
                  {"test"},
                  std::nullopt,
                  "The scanned area, 0.5 x 0.5 pt, is smaller than the 3 x 3 pt that a PDF page must be at least.",
                  10s}),
    [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

// Just above the smallest page: 1.2 mm at 300 dpi is 14 pixels, 3.36 pt.
TEST(BoundedPress, AreaOfThreePointsIsAPage)
{
    const SaneConfig config(TestOptions{{"br_x", "1.2"}, {"br_y", "1.2"}});
    const UserHome user(config.path());
    const std::string text = Press();
    const std::optional<fs::path> pdf = SavedPath(text);
    ASSERT_TRUE(pdf) << text;
    const std::optional<PageSize> size = PdfPageSize(*pdf);
    ASSERT_TRUE(size);
    EXPECT_NEAR(size->width, 3.36, 0.01);
    EXPECT_NEAR(size->height, 3.36, 0.01);
    EXPECT_EQ(RunTool({"qpdf", "--check", pdf->string()}).status, 0);
}

}  // namespace
}  // namespace scantest

// The real harness, offscreen, pressing 调用 over the real library with the
// test device (an A4 colour page at 300 dpi), in a child process of its own:
// after every tenth press its resident set is within 256 kB of where it was
// after the first. The five hundred presses of that figure take minutes and
// are bench/scan/run's; this run is shorter, and catches a step or a creep
// all the same.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Support.h"

namespace scantest {
namespace {

constexpr int kPresses = 60;
constexpr long kAllowedGrowthKb = 256;
constexpr auto kRunLimit = std::chrono::minutes(5);

struct Reading {
    int press = 0;
    long rssKb = 0;
};

std::vector<Reading> Readings(const std::string& output)
{
    static const std::regex line(R"(press (\d+) rss_kb=(\d+))");
    std::vector<Reading> readings;
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
        readings.push_back({std::stoi((*it)[1]), std::stol((*it)[2])});
    return readings;
}

std::vector<std::string> ChildEnvironment(const fs::path& home)
{
    std::vector<std::string> environment{
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "SANE_CONFIG_DIR=" + LibraryConfig().string(),
        "QT_QPA_PLATFORM=offscreen",
        "LC_ALL=C",
        "PATH=/usr/bin:/bin",
    };
    if (const char* locales = std::getenv("LOCPATH"))
        environment.push_back(std::string("LOCPATH=") + locales);
    return environment;
}

TEST(HarnessMemory, ResidentSetStaysWithin256KbOfTheFirstPress)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator keeps freed blocks in quarantine and ignores
    // malloc's tuning, so the resident set says nothing about the library there.
    GTEST_SKIP() << "the resident set is AddressSanitizer's under this build";
#endif
    const TempFolder home;
    fs::create_directory(home.path() / "Documents");
    const testing_support::ChildOutcome outcome =
        testing_support::RunProgram(SCANLIB_HARNESS_PRESSES, {std::to_string(kPresses), "10"}, home.path(),
                                    ChildEnvironment(home.path()), kRunLimit);
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0) << testing_support::Describe(outcome);

    const std::vector<Reading> readings = Readings(outcome.output);
    ASSERT_EQ(readings.size(), 1U + kPresses / 10) << outcome.output;
    ASSERT_EQ(readings.front().press, 1);
    ASSERT_EQ(readings.back().press, kPresses);
    for (const Reading& reading : readings)
        EXPECT_LE(reading.rssKb - readings.front().rssKb, kAllowedGrowthKb) << "after press " << reading.press << ":\n"
                                                                            << outcome.output;
}

}  // namespace
}  // namespace scantest

// Hosts at once, each a process of its own (scanlib_load_host) that loads
// Quilmet.Dll, calls it and releases it again, many times in a row, with the
// test device. Every load must scan its page and unload, and no host may hang:
// each has a time limit, so that a session stuck in its sane_exit fails the
// case instead of the suite. Busy cores make the races between a backend's
// reader thread and its cancellation likelier, and the first load of a process
// is the one on which glibc loads its unwinder; so one case runs eight hosts of
// two hundred loads, the other ninety-six hosts of one load, eight at a time.
// After the first load, no host's resident set may grow by more than 256 kB
// (measured: at most 40 kB; with a reader cancelled before it freed its
// buffer, hosts grew by 300 kB to 1.2 MB).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Support.h"

namespace scantest {
namespace {

using namespace std::chrono_literals;

constexpr long kAllowedGrowthKb = 256;

// The device settings that the hosts of a case take in turn. A strip of the
// A4 page's full width at 300 dpi, 10 mm tall, takes tens of milliseconds,
// yet its reader's picture buffer is as large as for the whole page, which
// makes a buffer lost with a reader cancelled too early show at once; in each
// kind of frame the reader sends.
const std::vector<TestOptions> kStrips{
    {{"br_y", "10.0"}},
    {{"br_y", "10.0"}, {"mode", "Gray"}},
    {{"br_y", "10.0"}, {"three-pass", "true"}},
    {{"br_y", "10.0"}, {"test-picture", "\"Solid white\""}},
};
// The library's own configuration, a colour A4 page at 300 dpi, whose reader
// takes longest over its last steps.
const std::vector<TestOptions> kA4Page{{}};

struct StressCase {
    const char* name;
    int hosts;   // started in all
    int atOnce;  // running at the same time
    int loads;   // by each host
    const std::vector<TestOptions>* settings;
};

// The environment of a host: its own home, the test device's configuration,
// and what the sanitizers of this build are told.
std::vector<std::string> HostEnvironment(const fs::path& home, const fs::path& saneConfig)
{
    std::vector<std::string> environment{
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "SANE_CONFIG_DIR=" + saneConfig.string(),
        "LC_ALL=C",
        "PATH=/usr/bin:/bin",
    };
    for (const char* name : {"LOCPATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    return environment;
}

struct Reading {
    int load = 0;
    long rssKb = 0;
};

std::vector<Reading> Readings(const std::string& output)
{
    static const std::regex line(R"(load (\d+) rss_kb=(\d+))");
    std::vector<Reading> readings;
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
        readings.push_back({std::stoi((*it)[1]), std::stol((*it)[2])});
    return readings;
}

// One host's run, in a home of its own.
testing_support::ChildOutcome RunHost(const TestOptions& settings, int loads)
{
    const SaneConfig config(settings);
    const TempFolder home;
    fs::create_directory(home.path() / "Documents");
    // A strip takes under half a second to load, scan and release under the
    // sanitizers, the A4 page a few seconds; a host that hangs ends here.
    const auto limit = 30s + loads * 1s;
    return testing_support::RunProgram(SCANLIB_LOAD_HOST, {std::to_string(loads)}, home.path(),
                                       HostEnvironment(home.path(), config.path()), limit);
}

void ExpectScannedAndFlat(const StressCase& stress, int host, const testing_support::ChildOutcome& outcome)
{
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0)
        << "host " << host << " " << testing_support::Describe(outcome);
    const std::vector<Reading> readings = Readings(outcome.output);
    ASSERT_FALSE(readings.empty()) << outcome.output;
    ASSERT_EQ(readings.front().load, 1) << outcome.output;
    ASSERT_EQ(readings.back().load, stress.loads) << outcome.output;
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer's allocator keeps freed blocks, and its resident set
    // says nothing about the library.)
    for (const Reading& reading : readings)
        EXPECT_LE(reading.rssKb - readings.front().rssKb, kAllowedGrowthKb)
            << "host " << host << " after load " << reading.load << ":\n"
            << outcome.output;
#endif
}

class ConcurrentHosts : public testing::TestWithParam<StressCase> {};

TEST_P(ConcurrentHosts, EveryLoadScansNoneHangsNoneGrows)
{
    const StressCase& stress = GetParam();
    for (int first = 0; first < stress.hosts; first += stress.atOnce) {
        std::vector<std::future<testing_support::ChildOutcome>> running;
        for (int host = first; host < std::min(first + stress.atOnce, stress.hosts); ++host)
            running.push_back(std::async(std::launch::async, RunHost,
                                         (*stress.settings)[static_cast<std::size_t>(host) % stress.settings->size()],
                                         stress.loads));
        for (std::size_t i = 0; i < running.size(); ++i)
            ExpectScannedAndFlat(stress, first + static_cast<int>(i), running[i].get());
    }
}

INSTANTIATE_TEST_SUITE_P(TestDevice, ConcurrentHosts,
                         testing::Values(StressCase{"EightHostsOfTwoHundredLoads", 8, 8, 200, &kStrips},
                                         StressCase{"NinetySixFirstLoads", 96, 8, 1, &kA4Page}),
                         [](const testing::TestParamInfo<StressCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scantest

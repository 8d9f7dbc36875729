// The TWAIN acquisition where Wine offers no data source manager or no
// source at all. CTest runs this program once for each, with
// WINEDLLOVERRIDES turning the manager or the sources off and
// QUILMET_TEST_UNAVAILABLE saying which (Windows.cmake).

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "WindowsFirstWindow.h"
#include "twain/Acquire.h"
#include "twain/TwainErrors.h"

namespace {

using namespace std::chrono_literals;

const auto* const kFirstWindow = testing::AddGlobalTestEnvironment(new FirstWindow);

struct Missing {
    const char* device;  // null: the manager's default
    const char* text;
};

// The text for each scan, the source named or not.
struct Expected {
    const char* what;
    Missing byDefault;
    Missing named;
};

const Expected kExpected[] = {
    {"manager",
     {nullptr, "No TWAIN data source manager is installed: neither twaindsm.dll nor twain_32.dll could be loaded. "
               "Install the scanner's TWAIN driver."},
     {"Quilmet Test Source", "No TWAIN data source manager is installed: neither twaindsm.dll nor twain_32.dll "
                             "could be loaded. Install the scanner's TWAIN driver."}},
    {"sources",
     {nullptr, "No scanner found: no TWAIN source is installed. Connect the scanner and install its TWAIN driver."},
     {"Quilmet Test Source", "Scanner Quilmet Test Source not found: no TWAIN source is installed."}},
};

std::string FailureOf(const Missing& scan)
{
    const std::optional<std::string> device = scan.device ? std::optional<std::string>(scan.device) : std::nullopt;
    try {
        scanlib::twain::AcquirePage(device, 10s);
    } catch (const scanlib::ScanError& error) {
        return error.what();
    }
    return "(the scan succeeded)";
}

TEST(Unavailable, SaysWhatIsMissing)
{
    const char* missing = std::getenv("QUILMET_TEST_UNAVAILABLE");
    ASSERT_NE(missing, nullptr) << "run by CTest, with QUILMET_TEST_UNAVAILABLE and WINEDLLOVERRIDES set";
    for (const Expected& expected : kExpected) {
        if (missing != std::string(expected.what))
            continue;
        EXPECT_EQ(FailureOf(expected.byDefault), expected.byDefault.text);
        EXPECT_EQ(FailureOf(expected.named), expected.named.text);
        return;
    }
    FAIL() << "unknown QUILMET_TEST_UNAVAILABLE " << missing;
}

}  // namespace

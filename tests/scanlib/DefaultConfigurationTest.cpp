// A hundred presses under the system's default SANE configuration, where every
// backend is loaded and none finds a device. Each backend would bring its own
// copy of the USB layer and leak its descriptors until libusb aborts the
// process within a few dozen presses, were libsane not held for the call.
//
// The first press may leave something behind for good: a backend written in
// C++ cannot be unloaded (it carries GNU unique symbols) and keeps libsane and
// libusb's event thread with it. So the counts are taken after that press,
// and must not grow over the hundred after it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "LibraryHost.h"
#include "Support.h"

namespace scantest {
namespace {

constexpr int kPresses = 100;
constexpr char kNoScanner[] = "No scanner found. Connect a scanner, or name one in QUILMET_DEVICE.";

TEST(DefaultConfiguration, HundredPressesWithoutADeviceNeitherAbortNorLeak)
{
    // No SANE_CONFIG_DIR, and a working directory without a dll.conf.
    const UserHome user(std::nullopt);
    const std::string first = Press();
    if (first != kNoScanner)
        GTEST_SKIP() << "this machine has a scanner, so the premise does not hold: " << first;

    const std::size_t descriptors = OpenDescriptors();
    const std::size_t threads = Threads();
    const auto start = std::chrono::steady_clock::now();
    for (int press = 0; press < kPresses; ++press) {
        ASSERT_EQ(Press(), kNoScanner) << "press " << press;
        ASSERT_FALSE(LibraryLoaded()) << "press " << press;
        ASSERT_EQ(OpenDescriptors(), descriptors) << "press " << press << " leaked descriptors";
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Threads(), threads);
    EXPECT_THAT(user.DocumentFiles(), testing::IsEmpty());
    std::cout << "[ info ] " << kPresses << " presses took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
}

}  // namespace
}  // namespace scantest

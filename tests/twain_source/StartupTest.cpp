// The pixel type and resolution the test source starts a session with, as
// QUILMET_SOURCE_MODE and QUILMET_SOURCE_DPI name them (Capabilities.h): what
// an application reads before it sets anything, and what the source refuses.

#include <gtest/gtest.h>

#include <string>

#include "Steps.h"
#include "TwainApplication.h"

namespace {

using namespace twain_app;

// Sets the two variables for a scope; nullptr leaves one unset.
struct ScopedStartup {
    ScopedStartup(const char* mode, const char* dpi)
        : mode_("QUILMET_SOURCE_MODE", mode), dpi_("QUILMET_SOURCE_DPI", dpi)
    {}

    ScopedVariable mode_;
    ScopedVariable dpi_;
};

// One start: the two variables, a failure mode for ScopedFailureMode, and the pixel type, depth
// and resolution that the session must then report and the page must carry.
struct Start {
    const char* name;
    const char* mode;
    const char* dpi;
    const char* failure;
    TW_UINT16 pixelType;
    TW_UINT16 bitDepth;
    double resolution;
};

class StartTest : public testing::TestWithParam<Start> {};

TEST_P(StartTest, IsWhatAnApplicationReadsFirst)
{
    const Start& c = GetParam();
    // Both are set before the Application and Session exist, so the session opens under them.
    const ScopedStartup startup(c.mode, c.dpi);
    const ScopedFailureMode failure(c.failure);
    Application application;
    Session session(application);
    ASSERT_EQ(session.Opened(), kSuccess);
    EXPECT_EQ(session.Current(ICAP_PIXELTYPE), UInt16(c.pixelType));
    // Bit depth follows the pixel type here as it does in negotiation: 1 for bw and 8 otherwise.
    EXPECT_EQ(session.Current(ICAP_BITDEPTH), UInt16(c.bitDepth));
    EXPECT_EQ(session.Current(ICAP_XRESOLUTION), Fix32(c.resolution));
    EXPECT_EQ(session.Current(ICAP_YRESOLUTION), Fix32(c.resolution));
    // The factory defaults stay.
    const std::optional<Described> pixelType = session.Get(ICAP_PIXELTYPE);
    ASSERT_TRUE(pixelType);
    EXPECT_EQ(pixelType->defaultValue, TWPT_RGB);

    // The page must match too, not only the capabilities: its image information carries the same
    // pixel type and resolution.
    ASSERT_EQ(session.Enable(), kSuccess);
    ASSERT_EQ(session.WaitForNotification(kSignalBound), std::optional<TW_UINT16>(MSG_XFERREADY));
    const std::optional<TW_IMAGEINFO> info = session.ImageInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->PixelType, static_cast<TW_INT16>(c.pixelType));
    // resolution is a double, but every case uses a whole dpi, so comparing it with the FIX32's
    // Whole part is exact.
    EXPECT_EQ(info->XResolution.Whole, c.resolution);
    EXPECT_EQ(info->YResolution.Whole, c.resolution);
}

// Empty values behave as unset, giving RGB at 8 bits and 300 dpi, and each variable also works
// alone. Under refuses-resolution the session reads 200 dpi although QUILMET_SOURCE_DPI asks for
// 600, while the gray mode still applies.
INSTANTIATE_TEST_SUITE_P(Values, StartTest,
                         testing::Values(Start{"unset", nullptr, nullptr, nullptr, TWPT_RGB, 8, 300},
                                         Start{"empty", "", "", nullptr, TWPT_RGB, 8, 300},
                                         Start{"bw_150", "bw", "150", nullptr, TWPT_BW, 1, 150},
                                         Start{"gray_600", "gray", "600", nullptr, TWPT_GRAY, 8, 600},
                                         Start{"rgb_only", "rgb", nullptr, nullptr, TWPT_RGB, 8, 300},
                                         Start{"dpi_only", nullptr, "217", nullptr, TWPT_RGB, 8, 217},
                                         Start{"fixed_resolution", "gray", "600", "refuses-resolution", TWPT_GRAY, 8,
                                               200}),
                         [](const auto& info) { return std::string(info.param.name); });

// Values the source must refuse when opening: mode names must be lower case, so RGB is refused
// like cmyk, and a dpi must be a bare whole number from 150 to 600.
struct Unknown {
    const char* name;
    const char* mode;
    const char* dpi;
};

class UnknownTest : public testing::TestWithParam<Unknown> {};

// Wine's manager reports the source's refusal as its own TWCC_OPERATIONERROR.
TEST_P(UnknownTest, RefusesTheOpen)
{
    const Unknown& c = GetParam();
    const ScopedStartup startup(c.mode, c.dpi);
    Application application;
    Session session(application);
    EXPECT_EQ(session.Opened(), Failed(TWCC_OPERATIONERROR));
}

INSTANTIATE_TEST_SUITE_P(Values, UnknownTest,
                         testing::Values(Unknown{"mode_cmyk", "cmyk", nullptr}, Unknown{"mode_case", "RGB", nullptr},
                                         Unknown{"dpi_149", nullptr, "149"}, Unknown{"dpi_601", nullptr, "601"},
                                         Unknown{"dpi_unit", nullptr, "300dpi"},
                                         Unknown{"dpi_fraction", nullptr, "300.5"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

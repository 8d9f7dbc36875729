// Pages from the test source, through Wine's manager, as an application gets
// them: every pixel type at 150, 300 and 600 dpi by memory transfer, into
// buffers of several sizes and kinds, and by native transfer, each compared
// pixel by pixel with the pattern's page.

#include <gtest/gtest.h>

#include "Pattern.h"
#include "Steps.h"
#include "TwainApplication.h"

namespace {

using namespace twain_app;
using twain_source::Pattern;
using twain_source::PixelType;

void ExpectImageInfo(const TW_IMAGEINFO& info, TW_UINT16 pixelType, int dpi, const Pattern& page)
{
    const bool colour = pixelType == TWPT_RGB;
    const int bits = pixelType == TWPT_BW ? 1 : 8;
    EXPECT_EQ(info.XResolution.Whole, dpi);
    EXPECT_EQ(info.XResolution.Frac, 0);
    EXPECT_EQ(info.YResolution.Whole, dpi);
    EXPECT_EQ(info.ImageWidth, page.Width());
    EXPECT_EQ(info.ImageLength, page.Height());
    EXPECT_EQ(info.SamplesPerPixel, colour ? 3 : 1);
    EXPECT_EQ(info.BitsPerSample[0], bits);
    EXPECT_EQ(info.BitsPerSample[2], colour ? bits : 0);
    EXPECT_EQ(info.BitsPerPixel, colour ? 24 : bits);
    EXPECT_EQ(info.Planar, FALSE);
    EXPECT_EQ(info.PixelType, pixelType);
    EXPECT_EQ(info.Compression, TWCP_NONE);
}

void ExpectLastPageEnds(Session& session)
{
    TW_UINT16 remaining = 0xffff;
    EXPECT_EQ(session.EndTransfer(&remaining), kSuccess);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(session.Disable(), kSuccess);
    EXPECT_EQ(session.Close(), kSuccess);
}

struct MemoryCase {
    TW_UINT16 pixelType;
    int dpi;
    Buffers buffers = Buffers::Preferred;
};

std::string BuffersName(Buffers buffers)
{
    switch (buffers) {
    case Buffers::Preferred:
        return "";
    case Buffers::OneRow:
        return "_one_row";
    case Buffers::TwoAndAHalfRows:
        return "_two_and_a_half_rows";
    case Buffers::PreferredHandle:
        return "_handle";
    }
    return "";
}

class MemoryTransferTest : public testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryTransferTest, DeliversThePatternsPage)
{
    const MemoryCase& c = GetParam();
    const Pattern page(PatternType(c.pixelType), c.dpi, c.dpi);
    Application application;
    Session session(application);
    ASSERT_NO_FATAL_FAILURE(ReachPage(session, TWSX_MEMORY, c.pixelType, c.dpi));

    const std::optional<TW_IMAGEINFO> info = session.ImageInfo();
    ASSERT_TRUE(info);
    ExpectImageInfo(*info, c.pixelType, c.dpi, page);
    const MemoryTransfer transfer = session.TransferByMemory(c.buffers);
    EXPECT_EQ(transfer.end, Outcome{TWRC_XFERDONE});
    EXPECT_EQ(FirstDifference(transfer.image, page), "");
    EXPECT_GT(transfer.strips, 1);
    ExpectLastPageEnds(session);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, MemoryTransferTest,
    testing::Values(MemoryCase{TWPT_BW, 150}, MemoryCase{TWPT_BW, 300}, MemoryCase{TWPT_BW, 600},
                    MemoryCase{TWPT_GRAY, 150}, MemoryCase{TWPT_GRAY, 300}, MemoryCase{TWPT_GRAY, 600},
                    MemoryCase{TWPT_RGB, 150}, MemoryCase{TWPT_RGB, 300}, MemoryCase{TWPT_RGB, 600},
                    MemoryCase{TWPT_RGB, 150, Buffers::OneRow}, MemoryCase{TWPT_GRAY, 300, Buffers::TwoAndAHalfRows},
                    MemoryCase{TWPT_BW, 300, Buffers::PreferredHandle}),
    [](const auto& info) {
        return std::string(TypeName(info.param.pixelType)) + "_" + std::to_string(info.param.dpi) + "dpi" +
               BuffersName(info.param.buffers);
    });

struct NativeCase {
    TW_UINT16 pixelType;
    int dpi;
    LONG pixelsPerMetre;  // dpi / 0.0254, to the nearest
};

class NativeTransferTest : public testing::TestWithParam<NativeCase> {};

TEST_P(NativeTransferTest, DeliversThePatternsPageAsADib)
{
    const NativeCase& c = GetParam();
    const Pattern page(PatternType(c.pixelType), c.dpi, c.dpi);
    Application application;
    Session session(application);
    ASSERT_NO_FATAL_FAILURE(ReachPage(session, TWSX_NATIVE, c.pixelType, c.dpi));

    const std::optional<TW_IMAGEINFO> info = session.ImageInfo();
    ASSERT_TRUE(info);
    ExpectImageInfo(*info, c.pixelType, c.dpi, page);
    const NativeTransfer transfer = session.TransferNatively();
    ASSERT_EQ(transfer.end, Outcome{TWRC_XFERDONE});
    EXPECT_EQ(transfer.header.biHeight, page.Height());  // positive: bottom-up
    EXPECT_EQ(transfer.header.biXPelsPerMeter, c.pixelsPerMetre);
    EXPECT_EQ(transfer.header.biYPelsPerMeter, c.pixelsPerMetre);
    EXPECT_EQ(FirstDifference(transfer.image, page), "");
    ExpectLastPageEnds(session);
}

INSTANTIATE_TEST_SUITE_P(Pages, NativeTransferTest,
                         testing::Values(NativeCase{TWPT_BW, 300, 11811}, NativeCase{TWPT_GRAY, 150, 5906},
                                         NativeCase{TWPT_GRAY, 300, 11811}, NativeCase{TWPT_RGB, 300, 11811},
                                         NativeCase{TWPT_RGB, 600, 23622}),
                         [](const auto& info) {
                             return std::string(TypeName(info.param.pixelType)) + "_" +
                                    std::to_string(info.param.dpi) + "dpi";
                         });

}  // namespace

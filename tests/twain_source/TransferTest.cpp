// Pages from the test source, through Wine's manager, as an application gets
// them: every pixel type at 150, 300 and 600 dpi by memory transfer, into
// buffers of several sizes and kinds, and by native transfer, each compared
// pixel by pixel with the pattern's page.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Pattern.h"
#include "Steps.h"
#include "TwainApplication.h"

namespace {

using namespace twain_app;
using twain_source::Pattern;
using twain_source::PixelType;

// Expected values follow from the pixel type: line art has 1 bit and the others 8, and RGB has 3
// samples and 24 bits per pixel. One-sample types leave BitsPerSample[2] at 0, so gray reads 1
// sample of 8 bits and 8 bits per pixel.
void ExpectImageInfo(const TW_IMAGEINFO& info, TW_UINT16 pixelType, int dpi, const Pattern& page)
{
    const bool colour = pixelType == TWPT_RGB;
    const int bits = pixelType == TWPT_BW ? 1 : 8;
    EXPECT_EQ(info.XResolution.Whole, dpi);
    // Every negotiated resolution here is a whole dpi, so the fraction must be zero.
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

// Closes out a single-page transfer: EndTransfer must report no pages left, and then Disable and
// Close must succeed, in that order.
void ExpectLastPageEnds(Session& session)
{
    // Starts at 0xffff so the check fails if EndTransfer never writes the count.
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

// Gives the suffix for the test's name. Preferred buffers add none, so those cases keep names such
// as rgb_300dpi, and the return after the switch covers a value outside the enumerators.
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
    // The whole page is compared through FirstDifference, which must give an empty string, and it
    // must have arrived in more than one strip.
    const MemoryTransfer transfer = session.TransferByMemory(c.buffers);
    EXPECT_EQ(transfer.end, Outcome{TWRC_XFERDONE});
    EXPECT_EQ(FirstDifference(transfer.image, page), "");
    EXPECT_GT(transfer.strips, 1);
    ExpectLastPageEnds(session);
}

// Every pixel type at each of the three resolutions with preferred buffers, plus one case for each
// other kind of buffer.
INSTANTIATE_TEST_SUITE_P(Pages, MemoryTransferTest,
                         testing::Values(MemoryCase{TWPT_BW, 150}, MemoryCase{TWPT_BW, 300}, MemoryCase{TWPT_BW, 600},
                                         MemoryCase{TWPT_GRAY, 150}, MemoryCase{TWPT_GRAY, 300},
                                         MemoryCase{TWPT_GRAY, 600}, MemoryCase{TWPT_RGB, 150},
                                         MemoryCase{TWPT_RGB, 300}, MemoryCase{TWPT_RGB, 600},
                                         MemoryCase{TWPT_RGB, 150, Buffers::OneRow},
                                         MemoryCase{TWPT_GRAY, 300, Buffers::TwoAndAHalfRows},
                                         MemoryCase{TWPT_BW, 300, Buffers::PreferredHandle}),
                         [](const auto& info) {
                             // Gives names such as gray_300dpi_two_and_a_half_rows.
                             return std::string(TypeName(info.param.pixelType)) + "_" + std::to_string(info.param.dpi) +
                                    "dpi" + BuffersName(info.param.buffers);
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
    // The DIB header must carry the negotiated resolution in pixels per metre, the same on both
    // axes.
    EXPECT_EQ(transfer.header.biXPelsPerMeter, c.pixelsPerMetre);
    EXPECT_EQ(transfer.header.biYPelsPerMeter, c.pixelsPerMetre);
    EXPECT_EQ(FirstDifference(transfer.image, page), "");
    ExpectLastPageEnds(session);
}

// 300 / 0.0254 is 11811.02 and 600 / 0.0254 is 23622.05, while 150 / 0.0254 is 5905.51, which
// rounds to 5906.
INSTANTIATE_TEST_SUITE_P(Pages, NativeTransferTest,
                         testing::Values(NativeCase{TWPT_BW, 300, 11811}, NativeCase{TWPT_GRAY, 150, 5906},
                                         NativeCase{TWPT_GRAY, 300, 11811}, NativeCase{TWPT_RGB, 300, 11811},
                                         NativeCase{TWPT_RGB, 600, 23622}),
                         [](const auto& info) {
                             return std::string(TypeName(info.param.pixelType)) + "_" + std::to_string(info.param.dpi) +
                                    "dpi";
                         });

// A device that writes its samples in another form (QUILMET_SOURCE_FORM,
// SampleForm.h) says so in its capabilities and sends its rows so; a 16-bit
// one offers memory transfer alone.
struct FormCase {
    // The form's name, the pixel type negotiated, and what ICAP_BITDEPTH, ICAP_PIXELFLAVOR and
    // ICAP_BITORDER must then read.
    const char* name;
    const char* form;
    TW_UINT16 pixelType;
    TW_UINT16 bitDepth;
    TW_UINT16 flavour;
    TW_UINT16 bitOrder;
    std::vector<std::uint8_t> rowStart;  // the first bytes of row 0 as sent
};

class FormTest : public testing::TestWithParam<FormCase> {};

TEST_P(FormTest, IsWhatTheCapabilitiesSayAndWhatTheStripsCarry)
{
    const FormCase& c = GetParam();
    const ScopedVariable form("QUILMET_SOURCE_FORM", c.form);
    Application application;
    Session session(application);
    // Always 150 dpi by memory, so rowStart is traced from the pattern's row 0 at that resolution.
    ASSERT_NO_FATAL_FAILURE(ReachPage(session, TWSX_MEMORY, c.pixelType, 150));
    EXPECT_EQ(session.Current(ICAP_BITDEPTH), UInt16(c.bitDepth));
    EXPECT_EQ(session.Current(ICAP_PIXELFLAVOR), UInt16(c.flavour));
    EXPECT_EQ(session.Current(ICAP_BITORDER), UInt16(c.bitOrder));
    const std::optional<TW_IMAGEINFO> info = session.ImageInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->BitsPerSample[0], c.bitDepth);
    // Colour counts three samples, so 16-bit RGB reads 48 bits per pixel.
    EXPECT_EQ(info->BitsPerPixel, c.pixelType == TWPT_RGB ? 3 * c.bitDepth : c.bitDepth);

    const MemoryTransfer transfer = session.TransferByMemory(Buffers::Preferred);
    EXPECT_EQ(transfer.end, Outcome{TWRC_XFERDONE});
    // The row length comes from a Pattern at the form's depth, so a 16-bit grey row at 150 dpi is
    // 2 × 1240 = 2480 bytes.
    ASSERT_EQ(transfer.image.bytesPerRow, Pattern(PatternType(c.pixelType), 150, 150, c.bitDepth).BytesPerRow());
    const std::span<const std::uint8_t> row = transfer.image.Row(0);
    EXPECT_EQ(std::vector<std::uint8_t>(row.begin(), row.begin() + c.rowStart.size()), c.rowStart);
    ExpectLastPageEnds(session);
}

// Vanilla inverts 0x07 0xff to 0xf8 0x00 and grey 0 1 2 to 255 254 253. Lsb-first reverses bits,
// turning 0x07 into 0xe0 and leaving 0xff unchanged. In the pattern a 16-bit sample of 0 is the
// bytes 0 255 and a sample of 1 is 1 254, which the device sends swapped as 255 0 and 254 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, FormTest,
    testing::Values(
        // The pattern's row 0 starts 0x07 0xff in line art, 0 1 2 in grey, and
        // with red 0 then 1 in colour (Pattern.h).
        FormCase{"bw_vanilla", "vanilla", TWPT_BW, 1, TWPF_VANILLA, TWBO_MSBFIRST, {0xf8, 0x00}},
        FormCase{"bw_lsb_first", "lsb-first", TWPT_BW, 1, TWPF_CHOCOLATE, TWBO_LSBFIRST, {0xe0, 0xff}},
        FormCase{"gray_vanilla", "vanilla", TWPT_GRAY, 8, TWPF_VANILLA, TWBO_MSBFIRST, {255, 254, 253}},
        FormCase{"gray_16_bit", "16-bit", TWPT_GRAY, 16, TWPF_CHOCOLATE, TWBO_MSBFIRST, {255, 0, 254, 1}},
        FormCase{"rgb_16_bit",
                 "16-bit",
                 TWPT_RGB,
                 16,
                 TWPF_CHOCOLATE,
                 TWBO_MSBFIRST,
                 {255, 0, 255, 0, 255, 0, 254, 1, 255, 0, 255, 0}},
        FormCase{"rgb_vanilla", "vanilla", TWPT_RGB, 8, TWPF_VANILLA, TWBO_MSBFIRST, {0, 0, 0, 1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Under the 16-bit form, memory is already the current mechanism when the session opens, and
// native is refused rather than taken.
TEST(SixteenBitForm, OffersMemoryTransferAlone)
{
    const ScopedVariable form("QUILMET_SOURCE_FORM", "16-bit");
    Application application;
    Session session(application);
    ASSERT_EQ(session.Opened(), kSuccess);
    EXPECT_EQ(session.Current(ICAP_XFERMECH), UInt16(TWSX_MEMORY));
    EXPECT_EQ(session.Set(ICAP_XFERMECH, UInt16(TWSX_NATIVE)), Failed(TWCC_BADVALUE));
}

}  // namespace

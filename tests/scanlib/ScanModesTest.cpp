// Every kind of image a scanner sends ends up in the PDF exactly as scanimage,
// SANE's own command-line frontend, receives it from the same device, on a
// page of the scanned area's physical size. (scanimage reads no colour at one
// bit a sample; FrameTest covers that one.) Colour pages that Flate packs well
// and every grey or line-art page are stored losslessly, so the image that
// pdfimages takes out of the PDF must equal scanimage's pixel for pixel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LibraryHost.h"
#include "Support.h"

namespace scantest {
namespace {

struct ModeCase {
    const char* name;
    TestOptions testOptions;
    const char* report;  // how the text names mode and resolution
    double dpi;
};

class ScanMode : public testing::TestWithParam<ModeCase> {};

TEST_P(ScanMode, PdfHoldsTheScannedImageAtItsPhysicalSize)
{
    const ModeCase& mode = GetParam();
    const SaneConfig config(mode.testOptions);
    const UserHome user(config.path());
    const TempFolder scratch;

    const std::string text = Press();
    const std::optional<fs::path> pdf = SavedPath(text);
    ASSERT_TRUE(pdf) << text;
    EXPECT_THAT(text, testing::StartsWith(std::string("Scanned test:0, ") + mode.report));

    const fs::path reference = scratch.path() / "scanimage.pnm";
    const CommandResult scan = RunScanimage(reference);
    ASSERT_EQ(scan.status, 0) << scan.output;
    const RgbImage expected = ReadPnm(reference);

    const std::optional<PageSize> size = PdfPageSize(*pdf);
    ASSERT_TRUE(size);
    EXPECT_NEAR(size->width, expected.width * 72.0 / mode.dpi, 0.01);
    EXPECT_NEAR(size->height, expected.height * 72.0 / mode.dpi, 0.01);

    const RgbImage embedded = EmbeddedImage(*pdf, scratch.path());
    ASSERT_EQ(embedded.width, expected.width);
    ASSERT_EQ(embedded.height, expected.height);
    // One mismatch report, not millions.
    EXPECT_TRUE(embedded.rgb == expected.rgb) << "the embedded image differs from scanimage's";
}

INSTANTIATE_TEST_SUITE_P(
    TestDevice, ScanMode,
    testing::Values(
        ModeCase{"ColourA4", {}, "Color, 300 dpi, 210 x 297 mm (595 x 842 pt)", 300},
        ModeCase{"Colour16Bit", {{"depth", "16"}, {"resolution", "100"}}, "Color, 100 dpi, ", 100},
        ModeCase{"ThreePass",
                 {{"three-pass", "true"}, {"three-pass-order", "GBR"}, {"resolution", "100"}},
                 "Color, 100 dpi, ",
                 100},
        ModeCase{"HandScanner", {{"hand-scanner", "true"}, {"resolution", "100"}}, "Color, 100 dpi, ", 100},
        ModeCase{"Gray", {{"mode", "Gray"}, {"resolution", "100"}}, "Gray, 100 dpi, ", 100},
        ModeCase{"Gray16BitGrid",
                 {{"mode", "Gray"}, {"depth", "16"}, {"test-picture", "\"Grid\""}, {"resolution", "100"}},
                 "Gray, 100 dpi, ",
                 100},
        ModeCase{"LineArtGrid",
                 {{"mode", "Gray"}, {"depth", "1"}, {"test-picture", "\"Grid\""}, {"resolution", "150"}},
                 "Gray, 150 dpi, ",
                 150},
        // 298 pixels a line: the last word of each line-art row is partly padding.
        ModeCase{
            "LineArtOddWidth",
            {{"mode", "Gray"}, {"depth", "1"}, {"test-picture", "\"Grid\""}, {"resolution", "75"}, {"br_x", "101.0"}},
            "Gray, 75 dpi, ",
            75}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// 16-bit scans keep every bit: the image in the PDF, at its own depth, equals
// scanimage's 16-bit image sample for sample.
class SixteenBit : public testing::TestWithParam<ModeCase> {};

TEST_P(SixteenBit, PdfHoldsEverySampleAtSixteenBits)
{
    const SaneConfig config(GetParam().testOptions);
    const UserHome user(config.path());
    const TempFolder scratch;

    const std::string text = Press();
    const std::optional<fs::path> pdf = SavedPath(text);
    ASSERT_TRUE(pdf) << text;
    const fs::path reference = scratch.path() / "scanimage.pnm";
    const CommandResult scan = RunScanimage(reference);
    ASSERT_EQ(scan.status, 0) << scan.output;
    const SampleImage expected = ReadPnmSamples(reference);
    ASSERT_EQ(expected.maximum, 65535);

    const SampleImage embedded = EmbeddedSamples(*pdf);
    EXPECT_EQ(embedded.maximum, 65535);
    ASSERT_EQ(embedded.width, expected.width);
    ASSERT_EQ(embedded.height, expected.height);
    ASSERT_EQ(embedded.channels, expected.channels);
    EXPECT_TRUE(embedded.samples == expected.samples) << "the embedded samples differ from scanimage's";
    const CommandResult check = RunTool({"qpdf", "--check", pdf->string()});
    EXPECT_EQ(check.status, 0) << check.output;
}

INSTANTIATE_TEST_SUITE_P(TestDevice, SixteenBit,
                         testing::Values(ModeCase{"Colour", {{"depth", "16"}, {"resolution", "100"}}, "", 100},
                                         ModeCase{"Gray",
                                                  {{"mode", "Gray"},
                                                   {"depth", "16"},
                                                   {"test-picture", "\"Color pattern\""},
                                                   {"resolution", "100"}},
                                                  "",
                                                  100}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scantest

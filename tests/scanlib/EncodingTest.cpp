// The compression rule and the JPEG encoder, and the PDF that each compression
// gives: photos go as JPEG, flat areas stay lossless, and the JPEG carries the
// colours the scanner saw.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include <jpeglib.h>

#include "Encoding.h"
#include "OutputFile.h"
#include "PdfWriter.h"
#include "Support.h"

namespace scanlib {
namespace {

namespace fs = std::filesystem;

Image Blank(Colour colour, int width, int height, int depth = 8)
{
    Image image;
    image.colour = colour;
    image.width = width;
    image.height = height;
    image.depth = depth;
    image.bytesPerRow = (static_cast<std::size_t>(width) * image.channels() * depth + 7) / 8;
    image.samples.assign(image.bytesPerRow * height, 0);
    return image;
}

void SetPixel(Image& image, int x, int y, std::uint32_t rgb)
{
    std::uint8_t* pixel = image.Row(y) + static_cast<std::size_t>(x) * image.channels();
    if (image.colour == Colour::Gray) {
        pixel[0] = static_cast<std::uint8_t>(rgb);
        return;
    }
    pixel[0] = static_cast<std::uint8_t>(rgb >> 16);
    pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
    pixel[2] = static_cast<std::uint8_t>(rgb);
}

// Something like a photo: smooth light with sensor noise on top. A grey copy
// keeps the colour's blue channel in all three.
Image Photo(int width, int height)
{
    Image image = Blank(Colour::Color, width, height);
    std::mt19937 noise(7);
    std::uniform_int_distribution<int> grain(-24, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto channel = [&](double phase) {
                const double light = 128 + 100 * std::sin(x / 90.0 + phase) * std::cos(y / 70.0 - phase);
                return static_cast<std::uint32_t>(std::clamp(static_cast<int>(light) + grain(noise), 0, 255));
            };
            SetPixel(image, x, y, channel(0) << 16 | channel(1) << 8 | channel(2));
        }
    return image;
}

// A colour document: broad bars of flat colour.
Image Bars(int width, int height)
{
    static constexpr std::uint32_t kColours[] = {0xFFFFFF, 0xE02020, 0x20A040, 0x2040C0, 0x000000};
    Image image = Blank(Colour::Color, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetPixel(image, x, y, kColours[(x * 5 / width + y / 100) % 5]);
    return image;
}

Image AsGray(const Image& colour)
{
    Image image = Blank(Colour::Gray, colour.width, colour.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.Row(y)[x] = colour.Row(y)[3 * x + 2];
    return image;
}

// The same picture at 16 bits a sample, each byte repeated.
Image Deep(const Image& image)
{
    Image deep = Blank(image.colour, image.width, image.height, 16);
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        deep.samples[2 * i] = deep.samples[2 * i + 1] = image.samples[i];
    return deep;
}

// The images are made when a case runs, not when the cases are listed: every
// test runs in a process of its own, and each would make them all.
using MakeImage = Image (*)();

struct RuleCase {
    const char* name;
    MakeImage image;
    Compression expected;
};

class CompressionRule : public testing::TestWithParam<RuleCase> {};

TEST_P(CompressionRule, PicksJpegOnlyForPhotos)
{
    const EncodedImage encoded = EncodeForPdf(GetParam().image());
    EXPECT_EQ(encoded.compression, GetParam().expected);
    EXPECT_FALSE(encoded.data.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Images, CompressionRule,
    testing::Values(RuleCase{"ColourPhoto", [] { return Photo(1200, 900); }, Compression::Jpeg},
                    RuleCase{"ColourBars", [] { return Bars(1200, 900); }, Compression::Flate},
                    RuleCase{"GreyPhoto", [] { return AsGray(Photo(1200, 900)); }, Compression::Jpeg},
                    RuleCase{"GreyBars", [] { return AsGray(Bars(1200, 900)); }, Compression::Flate},
                    // A scan asked for at 16 bits keeps them, photo or not.
                    RuleCase{"ColourPhoto16", [] { return Deep(Photo(600, 400)); }, Compression::Flate},
                    RuleCase{"GreyPhoto16", [] { return Deep(AsGray(Photo(600, 400))); }, Compression::Flate}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(CompressionRule, EstimateTracksTheRealSizes)
{
    // The estimate looks at 256 of 2000 lines; it must still be near the truth.
    const Image photo = Photo(800, 2000);
    const SizeEstimate estimate = EstimateSizes(photo);
    const double jpeg = static_cast<double>(EncodeJpeg(photo, kJpegQuality).size());
    EXPECT_NEAR(static_cast<double>(estimate.jpeg) / jpeg, 1.0, 0.2);
    EXPECT_GT(estimate.flate, 2 * estimate.jpeg);
}

// The decoded first pixel of a JPEG file.
std::array<int, 3> FirstPixel(const LargeBuffer& file)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    std::vector<unsigned char> row(static_cast<std::size_t>(info.output_width) * 3);
    JSAMPROW rows[] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return {row[0], row[1], row[2]};
}

TEST(JpegEncoder, KeepsEachChannelInItsPlace)
{
    const std::pair<Colour, std::uint32_t> pages[] = {{Colour::Color, 0xFF0000}, {Colour::Color, 0x00FF00},
                                                      {Colour::Color, 0x0000FF}, {Colour::Color, 0xFFA010},
                                                      {Colour::Gray, 0x404040},  {Colour::Gray, 0xC8C8C8}};
    for (const auto& [kind, colour] : pages) {
        Image image = Blank(kind, 64, 48);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                SetPixel(image, x, y, colour);
        const std::array<int, 3> pixel = FirstPixel(EncodeJpeg(image, kJpegQuality));
        EXPECT_NEAR(pixel[0], static_cast<int>(colour >> 16 & 0xFF), 6) << std::hex << colour;
        EXPECT_NEAR(pixel[1], static_cast<int>(colour >> 8 & 0xFF), 6) << std::hex << colour;
        EXPECT_NEAR(pixel[2], static_cast<int>(colour & 0xFF), 6) << std::hex << colour;
    }
}

// The encoding pdfimages reports for the one image in a PDF: "jpeg" or
// "image" (Flate) or others.
std::string EmbeddedEncoding(const fs::path& pdf)
{
    const scantest::CommandResult list = scantest::RunTool({"pdfimages", "-list", pdf.string()});
    std::istringstream lines(list.output);
    std::string line;
    for (int skip = 0; skip < 3 && std::getline(lines, line); ++skip) {
    }
    std::istringstream fields(line);
    std::vector<std::string> columns{std::istream_iterator<std::string>(fields), {}};
    return columns.size() > 8 ? columns[8] : "none: " + list.output;
}

struct PdfCase {
    const char* name;
    MakeImage image;
    const char* encoding;
};

class PdfImage : public testing::TestWithParam<PdfCase> {};

TEST_P(PdfImage, IsStoredAsTheRuleSaysOnAPageOfItsPhysicalSize)
{
    const scantest::TempFolder folder;
    ScannedPage page;
    page.device = "test:0";
    page.mode = "Color";
    page.xDpi = 200;
    page.yDpi = 150;
    page.image = GetParam().image();
    const EncodedImage encoded = EncodeForPdf(page.image);

    OutputFile file(folder.path());
    WritePdf(page, encoded, file);
    const fs::path pdf = file.Commit("page");

    EXPECT_EQ(scantest::RunTool({"qpdf", "--check", pdf.string()}).status, 0);
    EXPECT_EQ(EmbeddedEncoding(pdf), GetParam().encoding);
    const std::optional<scantest::PageSize> size = scantest::PdfPageSize(pdf);
    ASSERT_TRUE(size);
    EXPECT_NEAR(size->width, page.image.width * 72.0 / 200, 0.01);
    EXPECT_NEAR(size->height, page.image.height * 72.0 / 150, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Images, PdfImage,
                         testing::Values(PdfCase{"Photo", [] { return Photo(1000, 600); }, "jpeg"},
                                         PdfCase{"GreyPhoto", [] { return AsGray(Photo(1000, 600)); }, "jpeg"},
                                         PdfCase{"Bars", [] { return Bars(1000, 600); }, "image"}),
                         [](const testing::TestParamInfo<PdfCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scanlib

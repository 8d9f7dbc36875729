// The test page (Pattern.h): its size at each resolution, rows spelt out by
// hand from its definition, and the reading mistakes it promises to show up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "Pattern.h"

namespace {

using twain_source::Pattern;
using twain_source::PixelType;
using Bytes = std::vector<std::uint8_t>;

Bytes Slice(const Bytes& row, std::size_t from, std::size_t count)
{
    return Bytes(row.begin() + from, row.begin() + from + count);
}

struct PageSize {
    int dpi;
    int width;
    int height;
};

class PatternSize : public testing::TestWithParam<PageSize> {};

TEST_P(PatternSize, IsA4ToTheNearestPixel)
{
    const Pattern page(PixelType::Gray, GetParam().dpi, GetParam().dpi);
    EXPECT_EQ(page.Width(), GetParam().width);
    EXPECT_EQ(page.Height(), GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, PatternSize,
                         testing::Values(PageSize{150, 1240, 1754}, PageSize{200, 1654, 2339},
                                         PageSize{300, 2480, 3508}, PageSize{600, 4961, 7016}),
                         [](const auto& info) { return std::to_string(info.param.dpi) + "dpi"; });

TEST(Pattern, ColourRowsSpellOutTheDefinition)
{
    const Pattern page(PixelType::Rgb, 300, 300);
    EXPECT_EQ(page.BytesPerRow(), 3u * 2480);
    EXPECT_EQ(Slice(page.Row(0), 0, 6), (Bytes{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(Slice(page.Row(0), 3 * 64, 3), (Bytes{64, 0, 255}));      // the next square is blue
    EXPECT_EQ(Slice(page.Row(100), 3 * 300, 3), (Bytes{44, 12, 255}));  // block 12; squares 4 + 1
    EXPECT_EQ(Slice(page.Row(2056), 3 * 256, 3), (Bytes{0, 1, 0}));     // block 257; squares 4 + 32
}

TEST(Pattern, GreyRowsSpellOutTheDefinition)
{
    const Pattern page(PixelType::Gray, 300, 300);
    EXPECT_EQ(page.BytesPerRow(), 2480u);
    EXPECT_EQ(Slice(page.Row(0), 254, 3), (Bytes{254, 255, 0}));
    EXPECT_EQ(Slice(page.Row(8), 254, 3), (Bytes{255, 0, 1}));
    EXPECT_EQ(page.Row(80)[10], 20);
}

TEST(Pattern, LineArtRowsSpellOutTheDefinition)
{
    const Pattern page(PixelType::LineArt, 300, 300);
    EXPECT_EQ(page.BytesPerRow(), 310u);
    // Pixels 0 to 4 ink, 5 to 15 paper, then again; the leftmost in the top bit.
    EXPECT_EQ(Slice(page.Row(0), 0, 3), (Bytes{0x07, 0xff, 0x07}));
    // One block down the stripes move a pixel left: ink at 15 and 0 to 3.
    EXPECT_EQ(Slice(page.Row(8), 0, 2), (Bytes{0x0f, 0xfe}));

    // 4961 pixels: the last of 621 bytes holds pixel 4960, paper in block 5,
    // and seven unused bits.
    const Pattern wide(PixelType::LineArt, 600, 600);
    EXPECT_EQ(wide.BytesPerRow(), 621u);
    EXPECT_EQ(wide.Row(40).back(), 0x80);
}

TEST(Pattern, SixteenBitRowsHoldEachSampleWithItsComplementBelow)
{
    const Pattern grey(PixelType::Gray, 300, 300, 16);
    EXPECT_EQ(grey.BitsPerPixel(), 16);
    EXPECT_EQ(grey.BytesPerRow(), 2u * 2480);
    EXPECT_EQ(Slice(grey.Row(0), 2 * 254, 6), (Bytes{254, 1, 255, 0, 0, 255}));

    const Pattern colour(PixelType::Rgb, 300, 300, 16);
    EXPECT_EQ(colour.BitsPerPixel(), 48);
    EXPECT_EQ(colour.BytesPerRow(), 6u * 2480);
    EXPECT_EQ(Slice(colour.Row(100), 6 * 300, 6), (Bytes{44, 211, 12, 243, 255, 0}));

    // Line art has one bit whatever depth it is given.
    EXPECT_EQ(Pattern(PixelType::LineArt, 300, 300, 16).Row(0), Pattern(PixelType::LineArt, 300, 300).Row(0));
}

// The pixels of a row as numbers: a line-art bit, a grey level, or red, green
// and blue in the low three bytes.
std::vector<std::uint32_t> Pixels(const Pattern& page, int y)
{
    const Bytes row = page.Row(y);
    std::vector<std::uint32_t> pixels(page.Width());
    for (int x = 0; x < page.Width(); ++x) {
        switch (page.Type()) {
        case PixelType::LineArt:
            pixels[x] = (row[x / 8] >> (7 - x % 8)) & 1;
            break;
        case PixelType::Gray:
            pixels[x] = row[x];
            break;
        case PixelType::Rgb:
            pixels[x] = row[3 * x] << 16 | row[3 * x + 1] << 8 | row[3 * x + 2];
            break;
        }
    }
    return pixels;
}

using RowMistake = std::function<std::vector<std::uint32_t>(std::vector<std::uint32_t>)>;

// The rows of the page that a mistake leaves as they were.
std::vector<int> RowsUnchangedBy(const Pattern& page, const RowMistake& mistake)
{
    std::vector<int> unchanged;
    for (int y = 0; y < page.Height(); ++y) {
        const std::vector<std::uint32_t> pixels = Pixels(page, y);
        if (mistake(pixels) == pixels)
            unchanged.push_back(y);
    }
    return unchanged;
}

std::string PixelTypeName(PixelType type)
{
    return type == PixelType::LineArt ? "LineArt" : type == PixelType::Gray ? "Gray" : "Rgb";
}

class PatternShows : public testing::TestWithParam<PixelType> {
protected:
    const Pattern page_{GetParam(), 150, 150};
};

TEST_P(PatternShows, ColumnsOneOffInEveryRow)
{
    const RowMistake left = [](std::vector<std::uint32_t> pixels) {
        std::rotate(pixels.begin(), pixels.begin() + 1, pixels.end());
        return pixels;
    };
    const RowMistake right = [](std::vector<std::uint32_t> pixels) {
        std::rotate(pixels.rbegin(), pixels.rbegin() + 1, pixels.rend());
        return pixels;
    };
    EXPECT_EQ(RowsUnchangedBy(page_, left), std::vector<int>{});
    EXPECT_EQ(RowsUnchangedBy(page_, right), std::vector<int>{});
}

TEST_P(PatternShows, MirroredRowsInEveryRow)
{
    const RowMistake mirror = [](std::vector<std::uint32_t> pixels) {
        std::reverse(pixels.begin(), pixels.end());
        return pixels;
    };
    EXPECT_EQ(RowsUnchangedBy(page_, mirror), std::vector<int>{});
}

TEST_P(PatternShows, RowsFlippedOrOneOff)
{
    std::vector<std::vector<std::uint32_t>> rows;
    for (int y = 0; y < page_.Height(); ++y)
        rows.push_back(Pixels(page_, y));
    const auto flipped = std::vector(rows.rbegin(), rows.rend());
    auto oneOff = rows;
    std::rotate(oneOff.begin(), oneOff.begin() + 1, oneOff.end());
    EXPECT_NE(flipped, rows);
    EXPECT_NE(oneOff, rows);
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, PatternShows, testing::Values(PixelType::LineArt, PixelType::Gray, PixelType::Rgb),
                         [](const auto& info) { return PixelTypeName(info.param); });

TEST(Pattern, ShowsSwappedChannelsInEveryRow)
{
    const Pattern page(PixelType::Rgb, 150, 150);
    const int shifts[][2] = {{16, 8}, {16, 0}, {8, 0}};  // red and green, red and blue, green and blue
    for (const auto& [first, second] : shifts) {
        const RowMistake swap = [first, second](std::vector<std::uint32_t> pixels) {
            for (std::uint32_t& pixel : pixels) {
                const std::uint32_t a = (pixel >> first) & 0xff;
                const std::uint32_t b = (pixel >> second) & 0xff;
                pixel = (pixel & ~(0xffu << first) & ~(0xffu << second)) | b << first | a << second;
            }
            return pixels;
        };
        EXPECT_EQ(RowsUnchangedBy(page, swap), std::vector<int>{}) << "channels at bits " << first << ", " << second;
    }
}

TEST(Pattern, ShowsLineArtBitsInTheWrongOrderInEveryRow)
{
    const Pattern page(PixelType::LineArt, 150, 150);  // 1240 pixels: whole bytes
    const RowMistake reversedBytes = [](std::vector<std::uint32_t> pixels) {
        for (std::size_t byte = 0; byte + 8 <= pixels.size(); byte += 8)
            std::reverse(pixels.begin() + byte, pixels.begin() + byte + 8);
        return pixels;
    };
    EXPECT_EQ(RowsUnchangedBy(page, reversedBytes), std::vector<int>{});
}

}  // namespace

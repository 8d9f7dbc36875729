/*
 * Computes page sizes in pixels and fills rows of the test page. The constructor fixes width,
 * height and sample depth once. Row then walks each column, taking one pixel from ColourAt, GreyAt
 * or InkAt, and either packs line-art bits or writes samples through PutSample.
 */
#include "Pattern.h"

#include <algorithm>
#include <cassert>

namespace twain_source {

int PixelsAlong(int tenthsMm, int dpi)
{
    // 254 tenths of a millimetre make an inch; adding half the divisor rounds.
    const long long tenthsTimesDpi = static_cast<long long>(tenthsMm) * dpi;
    // For 2100 tenths at 300 dpi: 630000 + 127 = 630127, divided by 254 gives 2480. The long long
    // product cannot overflow for large pages.
    return static_cast<int>((tenthsTimesDpi + 127) / 254);
}

namespace {

int Block(int y)
{
    return y / 8;
}

// Writes an 8-bit sample at the page's depth; returns where the next one goes.
std::uint8_t* PutSample(std::uint8_t* to, std::uint8_t sample, int bits)
{
    *to++ = sample;
    // At 16 bits the second byte is 255 - s, so a sample of 0x40 is written as 0x40 0xBF, high
    // byte first.
    if (bits == 16)
        *to++ = static_cast<std::uint8_t>(255 - sample);
    return to;
}

}  // namespace

Rgb ColourAt(int x, int y)
{
    const bool oddSquare = (x / 64 + y / 64) % 2 == 1;
    return Rgb{static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(Block(y) % 256),
               static_cast<std::uint8_t>(oddSquare ? 255 : 0)};
}

std::uint8_t GreyAt(int x, int y)
{
    return static_cast<std::uint8_t>((x + Block(y)) % 256);
}

bool InkAt(int x, int y)
{
    return (x + Block(y)) % 16 < 5;
}

Pattern::Pattern(PixelType type, int xDpi, int yDpi, int bitsPerSample, PageSize page)
    : type_(type), xDpi_(xDpi), yDpi_(yDpi), bitsPerSample_(type == PixelType::LineArt ? 1 : bitsPerSample),
      page_(page), width_(PixelsAlong(page.widthTenthsMm, xDpi)), height_(PixelsAlong(page.heightTenthsMm, yDpi))
{}

int Pattern::BitsPerSample() const
{
    return bitsPerSample_;
}

int Pattern::BitsPerPixel() const
{
    return type_ == PixelType::Rgb ? 3 * bitsPerSample_ : bitsPerSample_;
}

std::size_t Pattern::BytesPerRow() const
{
    // Rounds up to whole bytes: 1240 line-art pixels take 155 bytes, 1241 take 156.
    return (static_cast<std::size_t>(width_) * BitsPerPixel() + 7) / 8;
}

void Pattern::Row(int y, std::span<std::uint8_t> row) const
{
    assert(y >= 0 && y < height_ && row.size() >= BytesPerRow());
    switch (type_) {
    case PixelType::LineArt:
        // The row is zeroed first because paper bits are ORed in. Ink and the unused bits of the
        // last byte therefore stay 0.
        std::fill_n(row.begin(), BytesPerRow(), std::uint8_t{0});
        for (int x = 0; x < width_; ++x) {
            if (!InkAt(x, y))
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        break;
    case PixelType::Gray: {
        std::uint8_t* to = row.data();
        for (int x = 0; x < width_; ++x)
            to = PutSample(to, GreyAt(x, y), bitsPerSample_);
        break;
    }
    case PixelType::Rgb: {
        std::uint8_t* to = row.data();
        for (int x = 0; x < width_; ++x) {
            const Rgb colour = ColourAt(x, y);
            // Samples go out red, green, blue, each at the page's depth.
            for (const std::uint8_t sample : {colour.red, colour.green, colour.blue})
                to = PutSample(to, sample, bitsPerSample_);
        }
        break;
    }
    }
}

std::vector<std::uint8_t> Pattern::Row(int y) const
{
    std::vector<std::uint8_t> row(BytesPerRow());
    Row(y, row);
    return row;
}

}  // namespace twain_source

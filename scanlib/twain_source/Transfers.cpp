/*
 * Produces the page's pixel data for the two transfer paths. MakeDib lays out a whole packed DIB
 * in a new global block, while WriteStrip fills the caller's buffer with as many top-down rows as
 * fit. Both write each row through WritePaddedRow, so they share the four-byte stride and zero
 * padding of PaddedBytesPerRow. Only the DIB reverses the row order and swaps RGB to blue first,
 * and only strips are converted with ToDeviceForm.
 */
#include "Transfers.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "GlobalMemory.h"

namespace twain_source {

namespace {

LONG PixelsPerMetre(int dpi)
{
    // Converts dots per inch to pixels per metre. Adding 127, half of 254, rounds to the nearest
    // value: 300 dpi gives 3000127 / 254 = 11811.
    return static_cast<LONG>((dpi * 10000LL + 127) / 254);
}

// The palette a DIB of this pixel type carries: index i is what a sample of i shows.
std::vector<RGBQUAD> PaletteOf(PixelType type)
{
    std::vector<RGBQUAD> palette;
    if (type == PixelType::LineArt) {
        palette = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};  // ink, paper
    } else if (type == PixelType::Gray) {
        for (int level = 0; level < 256; ++level) {
            const auto value = static_cast<BYTE>(level);
            palette.push_back(RGBQUAD{value, value, value, 0});
        }
    }
    return palette;
}

void WritePaddedRow(const Pattern& page, int y, std::uint8_t* row)
{
    page.Row(y, std::span<std::uint8_t>(row, page.BytesPerRow()));
    std::fill(row + page.BytesPerRow(), row + PaddedBytesPerRow(page), std::uint8_t{0});
}

}  // namespace

std::size_t PaddedBytesPerRow(const Pattern& page)
{
    // Rounds up to a multiple of four: 301 bytes become 304, and 300 stay 300.
    return (page.BytesPerRow() + 3) / 4 * 4;
}

HGLOBAL MakeDib(const Pattern& page)
{
    const std::vector<RGBQUAD> palette = PaletteOf(page.Type());
    const std::size_t stride = PaddedBytesPerRow(page);
    // The pixels begin right after the 40-byte header and the palette: 256 × 4 palette bytes for
    // grey, 2 × 4 for line art, none for RGB.
    const std::size_t bitsOffset = sizeof(BITMAPINFOHEADER) + palette.size() * sizeof(RGBQUAD);
    GlobalBlock block(bitsOffset + stride * page.Height());
    GlobalLockGuard lock(block.Get());
    if (!lock)
        throw std::bad_alloc();

    auto* header = lock.As<BITMAPINFOHEADER>();
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = page.Width();
    header->biHeight = page.Height();  // positive: the bottom row comes first
    header->biPlanes = 1;
    header->biBitCount = static_cast<WORD>(page.BitsPerPixel());
    header->biCompression = BI_RGB;
    header->biSizeImage = static_cast<DWORD>(stride * page.Height());
    header->biXPelsPerMeter = PixelsPerMetre(page.XResolution());
    header->biYPelsPerMeter = PixelsPerMetre(page.YResolution());
    header->biClrUsed = static_cast<DWORD>(palette.size());
    std::copy(palette.begin(), palette.end(), reinterpret_cast<RGBQUAD*>(header + 1));

    std::uint8_t* bits = lock.As<std::uint8_t>() + bitsOffset;
    for (int y = 0; y < page.Height(); ++y) {
        // Page row y goes to DIB row height − 1 − y, because a positive height means the rows are
        // stored bottom-up.
        std::uint8_t* row = bits + (page.Height() - 1 - y) * stride;
        WritePaddedRow(page, y, row);
        if (page.Type() == PixelType::Rgb) {
            for (int x = 0; x < page.Width(); ++x)
                std::swap(row[3 * x], row[3 * x + 2]);  // red first becomes blue first
        }
    }
    return block.Release();  // unlocked as the lock goes, and not freed: the caller's now
}

int WriteStrip(const Pattern& page, const SampleForm& form, int firstRow, int endRow, std::span<std::uint8_t> buffer)
{
    const std::size_t stride = PaddedBytesPerRow(page);
    // For example, with a stride of 304 and a 20000-byte buffer, 65 rows fit; if only 30 remain
    // before endRow, 30 are written.
    const int rows = static_cast<int>(std::min<std::size_t>(buffer.size() / stride, endRow - firstRow));
    for (int i = 0; i < rows; ++i) {
        std::uint8_t* row = buffer.data() + i * stride;
        WritePaddedRow(page, firstRow + i, row);
        // Only the row's own bytes are converted, so the padding stays zero.
        ToDeviceForm(form, page.Type(), std::span<std::uint8_t>(row, page.BytesPerRow()));
    }
    return rows;
}

}  // namespace twain_source

#pragma once
// The page the test source scans: a pattern defined pixel by pixel, so that a
// test can rebuild any row and compare what arrived with it, every pixel.
// Standard C++ alone; the same definition serves the source, its tests and
// tests of files made from its pages.
//
// With x the column from the left and y the row from the top, both from 0,
// and b = y / 8 (rows come in blocks of eight equal rows):
//   RGB, 8 bits a sample: red   = x mod 256
//                         green = b mod 256
//                         blue  = 255 where x / 64 + y / 64 is odd, else 0
//   grey, 8 bits:         (x + b) mod 256
//   line art, 1 bit:      ink where (x + b) mod 16 < 5, else paper
// At 16 bits a sample, grey and RGB have each 8-bit sample s above as
// s * 256 + (255 - s), so that the two bytes of a sample always differ.
// The page is A4 unless told otherwise, 210 x 297 mm (8.27 x 11.69 in); at R
// pixels an inch a length of L tenths of a millimetre is round(L * R / 254)
// pixels: 1240 x 1754 at 150, 2480 x 3508 at 300, 4961 x 7016 at 600.
//
// What a mistake does to it: reading columns one off, mirrored or with the
// wrong row length changes every row (red and grey change at every column);
// swapping any two colour channels changes every colour row; reversing the
// bits of each line-art byte changes every line-art row; rows out of order,
// flipped or one off change the page. Its rows repeat, so it compresses well.
//
// Rows are written tightly: line art eight pixels a byte, the leftmost in the
// top bit, 0 for ink and 1 for paper, the unused low bits of a row's last
// byte 0; grey one byte a pixel; RGB three, red first; 16-bit samples two
// bytes each, the high byte first.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace twain_source {

enum class PixelType {
    LineArt,
    Gray,
    Rgb,
};

// A page's size in tenths of a millimetre.
struct PageSize {
    int widthTenthsMm;
    int heightTenthsMm;
};
inline constexpr PageSize kA4{2100, 2970};

// The pixels along a length at a resolution, to the nearest pixel.
int PixelsAlong(int tenthsMm, int dpi);

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    bool operator==(const Rgb&) const = default;
};

// The definition, one pixel at a time.
Rgb ColourAt(int x, int y);
std::uint8_t GreyAt(int x, int y);
bool InkAt(int x, int y);

// One page of the pattern at a pixel type and resolution.
class Pattern {
public:
    // bitsPerSample is 8 or 16 for grey and RGB; line art has 1 whatever it says.
    Pattern(PixelType type, int xDpi, int yDpi, int bitsPerSample = 8, PageSize page = kA4);

    PixelType Type() const { return type_; }
    int XResolution() const { return xDpi_; }
    int YResolution() const { return yDpi_; }
    PageSize Page() const { return page_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitsPerSample() const;
    int BitsPerPixel() const;
    std::size_t BytesPerRow() const;  // tight, as Row writes them

    // Writes row y, 0 <= y < Height(), into the first BytesPerRow() bytes of `row`.
    void Row(int y, std::span<std::uint8_t> row) const;
    std::vector<std::uint8_t> Row(int y) const;

private:
    PixelType type_;
    int xDpi_;
    int yDpi_;
    int bitsPerSample_;
    PageSize page_;
    int width_;
    int height_;
};

}  // namespace twain_source

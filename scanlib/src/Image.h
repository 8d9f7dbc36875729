#pragma once
// The image of a scanned page, as the PDF stores it, whichever way it was
// acquired.

#include <cstddef>
#include <cstdint>

#include "LargeBuffer.h"

namespace scanlib {

// What kind of picture the scan is, which decides how it is stored and
// compressed.
enum class Colour {
    LineArt,  // one bit per pixel, black ink on white paper
    Gray,
    Color,
};

// Samples as a PDF image stores them, row after row, each row starting on a
// new byte:
//  - Colour::LineArt: one bit a pixel, the leftmost in a byte's top bit, 0 for
//    ink and 1 for paper (DeviceGray at one bit);
//  - Colour::Gray: one sample a pixel; Colour::Color: three, red, green, blue;
//    at 8 bits, or at 16 with the high byte first. Colour at one bit a sample
//    is widened to 8 bits (0 or 255), since PNG rows, which the PDF's Flate
//    predictors are, have no one-bit colour.
struct Image {
    Colour colour = Colour::Gray;
    int width = 0;
    int height = 0;
    int depth = 8;  // bits a sample: 1 for line art, else 8 or 16
    std::size_t bytesPerRow = 0;
    LargeBuffer samples;

    int channels() const { return colour == Colour::Color ? 3 : 1; }
    std::uint8_t* Row(int y) { return samples.data() + static_cast<std::size_t>(y) * bytesPerRow; }
    const std::uint8_t* Row(int y) const { return samples.data() + static_cast<std::size_t>(y) * bytesPerRow; }
};

}  // namespace scanlib

#pragma once
// How a page's image is compressed in the PDF, and the JPEG encoder.
//
// The rule: line art is compressed losslessly with Flate, as cairo does by
// default. A grey or colour page is compressed as JPEG at quality 85 when, on
// sample bands of the page, JPEG comes out at less than half the size of
// Flate; else it stays lossless. Scanned photos then shrink about tenfold,
// while documents with flat areas and test pictures, which Flate packs well,
// keep sharp edges and exact values.

#include <cstddef>
#include <vector>

#include "Frame.h"

namespace scanlib {

inline constexpr int kJpegQuality = 85;

enum class Compression { Flate, Jpeg };

struct EncodedImage {
    Compression compression = Compression::Flate;
    std::vector<unsigned char> jpeg;  // the JPEG file, for Compression::Jpeg
};

// The sizes that each compression would give the whole page, extrapolated from
// up to 16 bands of 16 lines spread over the page.
struct SizeEstimate {
    std::size_t flate = 0;
    std::size_t jpeg = 0;
};

// The image must be grey or in colour.
SizeEstimate EstimateSizes(const Image& image);

// Applies the rule above; throws ScanError when the JPEG encoder fails.
EncodedImage EncodeForPdf(const Image& image);

// The image, which must be grey or in colour, as a baseline JPEG file; colour
// with 4:2:0 chroma subsampling.
std::vector<unsigned char> EncodeJpeg(const Image& image, int quality);

}  // namespace scanlib

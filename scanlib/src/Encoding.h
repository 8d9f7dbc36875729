#pragma once
// How a page's image is compressed in the PDF, and the encoders.
//
// The rule: line art and 16-bit images are always lossless. A grey or colour
// page at 8 bits is compressed as JPEG at quality 85 when, on sample bands of
// the page, JPEG comes out at less than half the size of the lossless stream;
// else it stays lossless. Scanned photos then shrink about tenfold, while
// documents with flat areas and test pictures keep sharp edges and exact
// values, and a scan asked for at 16 bits keeps every bit of them.
//
// The lossless stream is Flate with PNG predictors: rows prefixed with their
// PNG filter type, as a PDF reads them under /Predictor 15, the same data
// that a PNG file of the page would hold. The filters are chosen row by row
// (Flate.cpp) and zlib compresses at its default level.

#include <cstddef>

#include "Image.h"
#include "LargeBuffer.h"

namespace scanlib {

inline constexpr int kJpegQuality = 85;

enum class Compression { Flate, Jpeg };

struct EncodedImage {
    Compression compression = Compression::Flate;
    // The JPEG file, or the Flate stream of PNG-filtered rows.
    LargeBuffer data;
};

// The sizes that each compression would give the whole page, extrapolated from
// up to 16 bands of 16 lines spread over the page.
struct SizeEstimate {
    std::size_t flate = 0;
    std::size_t jpeg = 0;
};

// The image must be grey or in colour, at 8 bits.
SizeEstimate EstimateSizes(const Image& image);

// Applies the rule above; throws ScanError when an encoder fails.
EncodedImage EncodeForPdf(const Image& image);

// The image, which must be grey or in colour at 8 bits, as a baseline JPEG
// file; colour with 4:2:0 chroma subsampling. Throws ScanError when the
// encoder fails. Defined in Jpeg.cpp.
LargeBuffer EncodeJpeg(const Image& image, int quality);

// Any image as the Flate stream of PNG-filtered rows described above; throws
// ScanError when zlib fails. Defined in Flate.cpp.
LargeBuffer EncodeFlate(const Image& image);

}  // namespace scanlib

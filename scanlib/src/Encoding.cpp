/*
 * Decides between Flate and JPEG for each page: EncodeForPdf sends line art and non-8-bit images
 * straight to EncodeFlate; otherwise EstimateSizes runs both encoders on sampled bands, and the
 * page is then encoded again in full with the winner.
 */
#include "Encoding.h"

#include <cstddef>
#include <cstdint>

namespace scanlib {

namespace {

constexpr int kSampleBands = 16;
constexpr int kBandLines = 16;  // one row of JPEG blocks at 4:2:0

// The bands of the page that the estimate looks at, stacked into one image.
Image SampleBands(const Image& image)
{
    // A page of at most 256 lines is sampled whole, so the scale is 1.
    if (image.height <= kSampleBands * kBandLines)
        return image;
    Image sample;
    sample.colour = image.colour;
    sample.width = image.width;
    sample.depth = image.depth;
    sample.bytesPerRow = image.bytesPerRow;
    sample.height = kSampleBands * kBandLines;
    sample.samples.reserve(sample.bytesPerRow * sample.height);
    for (int band = 0; band < kSampleBands; ++band) {
        // Band starts are spread evenly from row 0 to height minus 16, computed in 64 bits; at
        // height 1000, band 1 starts at 984/15 = 65 and band 15 at 984, ending on the last row.
        const int first =
            static_cast<int>(static_cast<long long>(image.height - kBandLines) * band / (kSampleBands - 1));
        const std::uint8_t* begin = image.Row(first);
        sample.samples.insert(sample.samples.end(), begin, begin + kBandLines * image.bytesPerRow);
    }
    return sample;
}

}  // namespace

SizeEstimate EstimateSizes(const Image& image)
{
    const Image sample = SampleBands(image);
    // At height 2560 the scale is 10, so a 50 kB sample estimates a 500 kB page.
    const double scale = static_cast<double>(image.height) / sample.height;
    return {static_cast<std::size_t>(static_cast<double>(EncodeFlate(sample).size()) * scale),
            static_cast<std::size_t>(static_cast<double>(EncodeJpeg(sample, kJpegQuality).size()) * scale)};
}

EncodedImage EncodeForPdf(const Image& image)
{
    if (image.colour == Colour::LineArt || image.depth != 8)
        return {Compression::Flate, EncodeFlate(image)};
    const SizeEstimate estimate = EstimateSizes(image);
    // JPEG wins only when strictly under half: Flate 400 kB against JPEG 200 kB stays Flate.
    if (estimate.jpeg * 2 >= estimate.flate)
        return {Compression::Flate, EncodeFlate(image)};
    return {Compression::Jpeg, EncodeJpeg(image, kJpegQuality)};
}

}  // namespace scanlib

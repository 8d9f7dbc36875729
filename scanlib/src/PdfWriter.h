#pragma once
// Writes a scanned page as a one-page PDF. The page has the scanned area's
// physical size, pixels * 72 / dpi points each way, and the image, one image
// XObject, fills it: DeviceGray or DeviceRGB at the image's own depth (1 bit
// for line art, else 8 or 16), Flate with PNG predictors or, for a photo, the
// JPEG file as it is (DCTDecode).
//
// The file is written here rather than through a PDF library: it is six fixed
// objects, and a library would be one more set of shared objects loaded and
// unloaded on every press.

#include "Acquisition.h"
#include "Encoding.h"
#include "OutputFile.h"

namespace scanlib {

struct PageSize {
    double widthPoints;
    double heightPoints;
};

// The smallest page side a PDF reader must accept, in points.
inline constexpr double kMinimumPageSide = 3.0;

PageSize PageSizeOf(const ScannedPage& page);

// Throws ImageError for a page smaller than 3 x 3 pt, OutputError when
// writing fails.
void WritePdf(const ScannedPage& page, const EncodedImage& encoded, OutputFile& file);

}  // namespace scanlib

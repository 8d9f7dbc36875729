#pragma once
// Writes a scanned page as a one-page PDF with cairo. The page has the scanned
// area's physical size, pixels * 72 / dpi points each way, and the image fills
// it. Line art goes in as a one-bit stencil mask of black ink, Flate-compressed.
// Grey and colour images go through cairo's own Flate encoder, which stores a
// page whose pixels are all grey with one byte a pixel; a JPEG is handed to
// cairo as the image's mime data and embedded unchanged.

#include "Acquisition.h"
#include "Encoding.h"
#include "OutputFile.h"

namespace scanlib {

struct PageSize {
    double widthPoints;
    double heightPoints;
};

PageSize PageSizeOf(const ScannedPage& page);

// Throws OutputError when writing fails, ScanError when cairo fails.
void WritePdf(const ScannedPage& page, const EncodedImage& encoded, OutputFile& file);

}  // namespace scanlib

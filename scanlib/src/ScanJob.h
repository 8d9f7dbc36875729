#pragma once
// One call of the library: scan a page, write it as a PDF in the documents
// folder and describe the result in one line of UTF-8 text.

#include <ctime>
#include <string>

#include "Acquisition.h"
#include "PdfWriter.h"

namespace scanlib {

// Runs the job; throws ScanError and its kinds, std::bad_alloc, or whatever
// the standard library throws.
std::string ScanToPdf();

// "scan-YYYYMMDD-HHMMSS" for the local time `when`.
std::string StampedStem(std::time_t when);

// The report of a finished job, for example "Scanned test:0, Color, 300 dpi,
// 210 x 297 mm (595 x 842 pt), saved as /home/li/Documents/scan-20261216-101500.pdf".
std::string Describe(const ScannedPage& page, const std::string& path);

}  // namespace scanlib

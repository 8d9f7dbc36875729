/*
 * Carries out one job: it opens the output file in the documents folder, takes a page from the
 * configured scanner, encodes it for PDF, writes it and commits the file under a name stamped with
 * the local time. The last step builds the one-line report from the page and the committed path.
 */
#include "ScanJob.h"

#include <cmath>
#include <cstdio>

#include "Documents.h"
#include "Encoding.h"
#include "OutputFile.h"
#include "Settings.h"

namespace scanlib {

namespace {

// 25.4 mm per inch over 72 points per inch, about 0.3528 mm a point; 595 pt gives 209.9, shown as
// 210.
constexpr double kMillimetresPerPoint = 25.4 / 72.0;

std::string Rounded(double value)
{
    // lround rounds halves away from zero: 2.5 gives "3".
    return std::to_string(std::lround(value));
}

std::string Resolution(const ScannedPage& page)
{
    // Equal resolutions give "300 dpi"; unequal ones give "300 x 600 dpi".
    if (page.xDpi == page.yDpi)
        return Rounded(page.xDpi) + " dpi";
    return Rounded(page.xDpi) + " x " + Rounded(page.yDpi) + " dpi";
}

}  // namespace

std::string StampedStem(std::time_t when)
{
    std::tm local{};
#ifdef _WIN32
    ::localtime_s(&local, &when);
#else
    ::localtime_r(&when, &local);
#endif
    char stem[32];
    // "scan-" plus 8 date digits, a dash and 6 time digits is 20 characters, which fits in 32 with
    // the terminator.
    std::strftime(stem, sizeof stem, "scan-%Y%m%d-%H%M%S", &local);
    return stem;
}

std::string Describe(const ScannedPage& page, const std::string& path)
{
    const PageSize size = PageSizeOf(page);
    return "Scanned " + page.device + ", " + page.mode + ", " + Resolution(page) + ", " +
           Rounded(size.widthPoints * kMillimetresPerPoint) + " x " +
           Rounded(size.heightPoints * kMillimetresPerPoint) + " mm (" + Rounded(size.widthPoints) + " x " +
           Rounded(size.heightPoints) + " pt), saved as " + path;
}

std::string ScanToPdf()
{
    // The file is opened first, so that an unusable folder is reported before
    // the scanner moves.
    OutputFile file(DocumentsFolder());
    const ScannedPage page = AcquirePage(ConfiguredDevice());
    const EncodedImage encoded = EncodeForPdf(page.image);
    WritePdf(page, encoded, file);
    // The time is read only once the PDF has been written, so the name carries the moment the scan
    // ended.
    return Describe(page, file.Commit(StampedStem(std::time(nullptr))).string());
}

}  // namespace scanlib

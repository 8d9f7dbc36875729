/*
 * Writes the whole PDF through PdfFile, which passes every byte on to the OutputFile and counts
 * them so that each object's offset is known. WritePdf computes the page size from the pixels and
 * dpi, rejects pages under 3 pt, and then writes catalog, page tree, page, content stream, image
 * and info as objects 1 to 6. BeginObject numbers objects in call order, so the fixed references
 * such as "2 0 R" and "5 0 R" rely on this order. Finish then writes the cross-reference table and
 * the trailer.
 */
#include "PdfWriter.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "Errors.h"

namespace scanlib {

namespace {

constexpr double kPointsPerInch = 72.0;

// A number as PDF writes it: a dot for the decimal point whatever the locale,
// at most `decimals` places and no trailing zeros.
std::string Number(double value, int decimals = 4)
{
    std::array<char, 64> text{};
    const auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    // If to_chars fails, which happens only when 64 characters are too few, the number is empty.
    std::string number(text.data(), error == std::errc() ? end : text.data());
    // 612.5 with 4 decimals gives "612.5000", trimmed to "612.5"; 595 gives "595.0000", then
    // "595.", then "595".
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.')
            number.pop_back();
    }
    return number;
}

// The file as it is written: counts the bytes so that the cross-reference
// table can give each object's offset.
class PdfFile {
public:
    explicit PdfFile(OutputFile& file) : file_(file) {}

    void Write(const std::string& text) { Write(text.data(), text.size()); }
    void Write(const void* data, std::size_t size)
    {
        file_.Write(data, size);
        // offset_ counts from the header's first byte, so the value pushed by BeginObject is the
        // object's byte offset in the file.
        offset_ += size;
    }

    // Starts object number offsets_.size() + 1.
    void BeginObject()
    {
        offsets_.push_back(offset_);
        Write(std::to_string(offsets_.size()) + " 0 obj\n");
    }

    void Object(const std::string& body)
    {
        BeginObject();
        Write(body + "\nendobj\n");
    }

    void Stream(const std::string& dictionary, const void* data, std::size_t size)
    {
        BeginObject();
        Write("<< " + dictionary + " /Length " + std::to_string(size) + " >>\nstream\n");
        Write(data, size);
        Write("\nendstream\nendobj\n");
    }

    // The cross-reference table and the trailer; the catalog is object 1.
    void Finish(int infoObject)
    {
        const std::size_t table = offset_;
        // Entry 0 is the free-list head, hence the count plus one: with six objects the subsection
        // reads "0 7".
        Write("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
        for (const std::size_t offset : offsets_) {
            char entry[21];
            // Each entry is exactly 20 bytes, a 10-digit offset, a space, a 5-digit generation, a
            // space, "n", a space and a newline; the 21st byte holds snprintf's terminator and is
            // not written.
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
            Write(entry, 20);
        }
        Write("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R /Info " +
              std::to_string(infoObject) + " 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n");
    }

private:
    OutputFile& file_;
    std::size_t offset_ = 0;
    std::vector<std::size_t> offsets_;
};

// The image XObject's dictionary, less its length.
std::string ImageDictionary(const Image& image, const EncodedImage& encoded)
{
    const std::string colours = std::to_string(image.channels());
    const std::string bits = std::to_string(image.depth);
    std::string dictionary = "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                             std::to_string(image.height) + " /ColorSpace " +
                             (image.colour == Colour::Color ? "/DeviceRGB" : "/DeviceGray") + " /BitsPerComponent " +
                             bits;
    if (encoded.compression == Compression::Jpeg)
        return dictionary + " /Filter /DCTDecode";
    // Predictor 15 selects PNG predictors chosen row by row; Colors, BitsPerComponent and Columns
    // must match the samples so that a reader can undo the prediction.
    return dictionary + " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " + colours +
           " /BitsPerComponent " + bits + " /Columns " + std::to_string(image.width) + " >>";
}

void CheckSize(const PageSize& size)
{
    // 10 pixels at 300 dpi make 10 * 72 / 300 = 2.4 pt, so such a page is rejected.
    if (size.widthPoints >= kMinimumPageSide && size.heightPoints >= kMinimumPageSide)
        return;
    throw ImageError("The scanned area, " + Number(size.widthPoints, 1) + " x " + Number(size.heightPoints, 1) +
                     " pt, is smaller than the 3 x 3 pt that a PDF page must be at least.");
}

}  // namespace

PageSize PageSizeOf(const ScannedPage& page)
{
    // 2480 pixels at 300 dpi give 2480 * 72 / 300 = 595.2 pt.
    return {page.image.width * kPointsPerInch / page.xDpi, page.image.height * kPointsPerInch / page.yDpi};
}

void WritePdf(const ScannedPage& page, const EncodedImage& encoded, OutputFile& file)
{
    const PageSize size = PageSizeOf(page);
    CheckSize(size);
    const std::string width = Number(size.widthPoints);
    const std::string height = Number(size.heightPoints);

    PdfFile pdf(file);
    // 16-bit samples need PDF 1.5; the comment's high bytes mark the file as binary.
    pdf.Write("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    pdf.Object("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // Objects 3, 4 and 5 are the page, its content and its image, matching the order of the calls
    // that follow.
    pdf.Object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height +
               "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    // cm scales the image's unit square to the page: at 300 dpi, 2480 x 3508 pixels give "q 595.2
    // 0 0 841.92 0 0 cm /Im0 Do Q".
    const std::string content = "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n";
    // An empty dictionary leaves only /Length in the stream's dictionary.
    pdf.Stream("", content.data(), content.size());
    pdf.Stream(ImageDictionary(page.image, encoded), encoded.data.data(), encoded.data.size());
    pdf.Object("<< /Creator (Quilmet) >>");
    // 6 is the info object, the last one written.
    pdf.Finish(6);
}

}  // namespace scanlib

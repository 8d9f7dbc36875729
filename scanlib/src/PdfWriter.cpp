#include "PdfWriter.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "Errors.h"

namespace scanlib {

namespace {

constexpr double kPointsPerInch = 72.0;

// Cairo's images are limited to this many pixels each way.
constexpr int kMaxImageSide = 32767;

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextRelease {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
using Context = std::unique_ptr<cairo_t, ContextRelease>;

// Where cairo's output goes. Cairo is C and must not be unwound through, so
// a failed write is kept here and raised again once cairo has returned.
struct Stream {
    OutputFile& file;
    std::exception_ptr failure;
};

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length)
{
    Stream& stream = *static_cast<Stream*>(closure);
    if (stream.failure)
        return CAIRO_STATUS_WRITE_ERROR;
    try {
        stream.file.Write(data, length);
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {
        stream.failure = std::current_exception();
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

void Check(cairo_status_t status, const Stream& stream)
{
    if (stream.failure)
        std::rethrow_exception(stream.failure);
    if (status == CAIRO_STATUS_NO_MEMORY)
        throw std::bad_alloc();
    if (status != CAIRO_STATUS_SUCCESS)
        throw ScanError(std::string("The PDF could not be made: ") + cairo_status_to_string(status) + ".");
}

Surface ImageSurface(const ScannedPage& page, const EncodedImage& encoded)
{
    const Image& image = page.image;
    // Cairo only reads the pixels while it writes the page.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.words.data()));
    const cairo_format_t format = image.colour == Colour::LineArt ? CAIRO_FORMAT_A1 : CAIRO_FORMAT_RGB24;
    Surface surface(cairo_image_surface_create_for_data(data, format, image.width, image.height,
                                                        image.strideBytes()));
    if (encoded.compression == Compression::Jpeg) {
        // The JPEG outlives the surface: it belongs to the caller.
        cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG, encoded.jpeg.data(),
                                    encoded.jpeg.size(), nullptr, nullptr);
    }
    return surface;
}

// Paints the image over the whole page. Line art is a stencil mask that
// paints black ink onto the page, one bit a pixel, which cairo stores without
// looking at the pixels first; it stays crisp when a viewer enlarges it.
void Paint(cairo_t* context, cairo_surface_t* image, Colour colour)
{
    if (colour != Colour::LineArt) {
        cairo_set_source_surface(context, image, 0, 0);
        cairo_paint(context);
        return;
    }
    cairo_pattern_t* mask = cairo_pattern_create_for_surface(image);
    cairo_pattern_set_filter(mask, CAIRO_FILTER_NEAREST);
    cairo_set_source_rgb(context, 0, 0, 0);
    cairo_mask(context, mask);
    cairo_pattern_destroy(mask);
}

}  // namespace

PageSize PageSizeOf(const ScannedPage& page)
{
    return {page.image.width * kPointsPerInch / page.xDpi, page.image.height * kPointsPerInch / page.yDpi};
}

void WritePdf(const ScannedPage& page, const EncodedImage& encoded, OutputFile& file)
{
    if (page.image.width > kMaxImageSide || page.image.height > kMaxImageSide)
        throw ImageError("The page is too large to be written as a PDF ("
                         + std::to_string(page.image.width) + " x " + std::to_string(page.image.height)
                         + " pixels).");
    Stream stream{file, nullptr};
    const PageSize size = PageSizeOf(page);
    const Surface image = ImageSurface(page, encoded);
    Check(cairo_surface_status(image.get()), stream);

    const Surface pdf(cairo_pdf_surface_create_for_stream(WriteToFile, &stream, size.widthPoints,
                                                          size.heightPoints));
    Check(cairo_surface_status(pdf.get()), stream);
    cairo_pdf_surface_set_metadata(pdf.get(), CAIRO_PDF_METADATA_CREATOR, "Quilmet");
    {
        const Context context(cairo_create(pdf.get()));
        cairo_scale(context.get(), kPointsPerInch / page.xDpi, kPointsPerInch / page.yDpi);
        Paint(context.get(), image.get(), page.image.colour);
        Check(cairo_status(context.get()), stream);
    }
    cairo_surface_finish(pdf.get());
    Check(cairo_surface_status(pdf.get()), stream);
}

}  // namespace scanlib

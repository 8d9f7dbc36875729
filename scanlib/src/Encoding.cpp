#include "Encoding.h"

#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "Errors.h"

namespace scanlib {

namespace {

constexpr int kSampleBands = 16;
constexpr int kBandLines = 16;  // one row of JPEG blocks at 4:2:0

// libjpeg reports errors through a callback that must not return; it jumps
// back to the encoder, which owns nothing that needs a destructor meanwhile.
struct JpegJob {
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    unsigned char* output = nullptr;
    unsigned long size = 0;
};

[[noreturn]] void OnJpegError(j_common_ptr info)
{
    JpegJob* job = reinterpret_cast<JpegJob*>(info->err);
    (*info->err->format_message)(info, job->message);
    std::longjmp(job->jump, 1);
}

// Fills job->output with the JPEG file; false with job->message on failure.
// Only plain data lives in this frame, so the long jump skips no destructor;
// `grey` is a row of one byte a pixel for a grey image, owned by the caller.
bool Compress(const Image& image, int quality, unsigned char* grey, JpegJob* job)
{
    jpeg_compress_struct info{};
    info.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = OnJpegError;
    if (setjmp(job->jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &job->output, &job->size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    if (image.colour == Colour::Gray) {
        info.input_components = 1;
        info.in_color_space = JCS_GRAYSCALE;
    } else {
        info.input_components = 4;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        info.in_color_space = JCS_EXT_BGRX;  // 0x00RRGGBB in memory: B, G, R, unused
#else
        info.in_color_space = JCS_EXT_XRGB;
#endif
    }
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const std::uint32_t* pixels = image.Row(static_cast<int>(info.next_scanline));
        JSAMPROW row;
        if (image.colour == Colour::Gray) {
            for (int x = 0; x < image.width; ++x)
                grey[x] = static_cast<unsigned char>(pixels[x]);
            row = grey;
        } else {
            // libjpeg takes rows as non-const pointers but only reads them.
            row = reinterpret_cast<JSAMPROW>(const_cast<std::uint32_t*>(pixels));
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// The bands of the page that the estimate looks at, stacked into one image.
Image SampleBands(const Image& image)
{
    if (image.height <= kSampleBands * kBandLines)
        return image;
    Image sample;
    sample.colour = image.colour;
    sample.width = image.width;
    sample.wordsPerRow = image.wordsPerRow;
    sample.height = kSampleBands * kBandLines;
    sample.words.reserve(static_cast<std::size_t>(sample.wordsPerRow) * sample.height);
    for (int band = 0; band < kSampleBands; ++band) {
        const int first = static_cast<int>(static_cast<long long>(image.height - kBandLines) * band
                                           / (kSampleBands - 1));
        const std::uint32_t* begin = image.Row(first);
        sample.words.insert(sample.words.end(), begin,
                            begin + static_cast<std::size_t>(kBandLines) * image.wordsPerRow);
    }
    return sample;
}

// What cairo's Flate stream of the image would hold, at zlib's default level:
// three bytes a pixel, or one for a grey image.
std::size_t FlateSize(const Image& image)
{
    std::vector<unsigned char> rgb;
    rgb.reserve(image.words.size() * 3);
    for (const std::uint32_t pixel : image.words) {
        if (image.colour != Colour::Gray) {
            rgb.push_back(static_cast<unsigned char>(pixel >> 16));
            rgb.push_back(static_cast<unsigned char>(pixel >> 8));
        }
        rgb.push_back(static_cast<unsigned char>(pixel));
    }
    uLongf size = ::compressBound(static_cast<uLong>(rgb.size()));
    std::vector<unsigned char> packed(size);
    if (::compress2(packed.data(), &size, rgb.data(), static_cast<uLong>(rgb.size()),
                    Z_DEFAULT_COMPRESSION)
        != Z_OK)
        throw std::bad_alloc();
    return size;
}

}  // namespace

std::vector<unsigned char> EncodeJpeg(const Image& image, int quality)
{
    JpegJob job;
    std::vector<unsigned char> grey(image.colour == Colour::Gray ? static_cast<std::size_t>(image.width) : 0);
    const bool done = Compress(image, quality, grey.data(), &job);
    std::vector<unsigned char> file;
    if (done)
        file.assign(job.output, job.output + job.size);
    std::free(job.output);
    if (!done)
        throw ScanError(std::string("The page could not be compressed as JPEG: ") + job.message + ".");
    return file;
}

SizeEstimate EstimateSizes(const Image& image)
{
    const Image sample = SampleBands(image);
    const double scale = static_cast<double>(image.height) / sample.height;
    return {static_cast<std::size_t>(static_cast<double>(FlateSize(sample)) * scale),
            static_cast<std::size_t>(static_cast<double>(EncodeJpeg(sample, kJpegQuality).size()) * scale)};
}

EncodedImage EncodeForPdf(const Image& image)
{
    if (image.colour == Colour::LineArt)
        return {};
    const SizeEstimate estimate = EstimateSizes(image);
    if (estimate.jpeg * 2 >= estimate.flate)
        return {};
    return {Compression::Jpeg, EncodeJpeg(image, kJpegQuality)};
}

}  // namespace scanlib

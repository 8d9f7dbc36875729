#include "Encoding.h"

#include <png.h>
#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "Errors.h"

namespace scanlib {

namespace {

constexpr int kSampleBands = 16;
constexpr int kBandLines = 16;  // one row of JPEG blocks at 4:2:0

// libjpeg reports errors through a callback that must not return; it jumps
// back to the encoder, which owns nothing that needs a destructor meanwhile.
// The file collects in `file`, a chunk at a time, rather than in libjpeg's
// own memory destination, whose buffer would pass through malloc.
struct JpegJob {
    jpeg_error_mgr errors{};
    jpeg_destination_mgr destination{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    LargeBuffer* file = nullptr;
    unsigned char chunk[64 * 1024] = {};
};

JpegJob* JobOf(j_compress_ptr info)
{
    return reinterpret_cast<JpegJob*>(info->err);
}

void StartChunk(j_compress_ptr info)
{
    JpegJob* job = JobOf(info);
    job->destination.next_output_byte = job->chunk;
    job->destination.free_in_buffer = sizeof job->chunk;
}

// Appends the chunk's first `size` bytes; false when memory ran out. libjpeg
// is C: no exception may pass through it.
bool Append(JpegJob* job, std::size_t size)
{
    try {
        job->file->insert(job->file->end(), job->chunk, job->chunk + size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

boolean ChunkFull(j_compress_ptr info)
{
    if (!Append(JobOf(info), sizeof JobOf(info)->chunk)) {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    }
    StartChunk(info);
    return TRUE;
}

void LastChunk(j_compress_ptr info)
{
    JpegJob* job = JobOf(info);
    if (!Append(job, sizeof job->chunk - job->destination.free_in_buffer)) {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    }
}

[[noreturn]] void OnJpegError(j_common_ptr info)
{
    JpegJob* job = reinterpret_cast<JpegJob*>(info->err);
    (*info->err->format_message)(info, job->message);
    std::longjmp(job->jump, 1);
}

// Fills job->output with the JPEG file; false with job->message on failure.
// Only plain data lives in this frame, so the long jump skips no destructor.
bool Compress(const Image& image, int quality, JpegJob* job)
{
    jpeg_compress_struct info{};
    info.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = OnJpegError;
    if (setjmp(job->jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    job->destination.init_destination = StartChunk;
    job->destination.empty_output_buffer = ChunkFull;
    job->destination.term_destination = LastChunk;
    info.dest = &job->destination;
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = image.channels();
    info.in_color_space = image.colour == Colour::Gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg takes rows as non-const pointers but only reads them.
        JSAMPROW row = const_cast<std::uint8_t*>(image.Row(static_cast<int>(info.next_scanline)));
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
    sample.depth = image.depth;
    sample.bytesPerRow = image.bytesPerRow;
    sample.height = kSampleBands * kBandLines;
    sample.samples.reserve(sample.bytesPerRow * sample.height);
    for (int band = 0; band < kSampleBands; ++band) {
        const int first = static_cast<int>(static_cast<long long>(image.height - kBandLines) * band
                                           / (kSampleBands - 1));
        const std::uint8_t* begin = image.Row(first);
        sample.samples.insert(sample.samples.end(), begin, begin + kBandLines * image.bytesPerRow);
    }
    return sample;
}

// libpng reports errors through a callback that must not return; it jumps
// back to the encoder, as libjpeg's does. The PNG file collects in `file`.
struct PngJob {
    std::jmp_buf jump{};
    char message[128] = {};
    LargeBuffer* file = nullptr;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message)
{
    PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    std::longjmp(job->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, png_size_t size)
{
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        job->file->insert(job->file->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        stored = false;  // libpng is C: no exception may pass through it
    }
    if (!stored)
        png_error(png, "out of memory");
}

// libpng's memory, and through it zlib's, straight from the kernel like the
// page's own buffers (LargeBuffer.h): zlib's state of some 270 kB would
// otherwise settle in the heap above blocks that stay, and the heap would
// grow by that much once. Each block is mapped with its size in front of it.
constexpr std::size_t kBlockHeader = 16;

png_voidp MapForPng(png_structp, png_alloc_size_t size)
{
    void* block = ::mmap(nullptr, size + kBlockHeader, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    *static_cast<std::size_t*>(block) = size + kBlockHeader;
    return static_cast<unsigned char*>(block) + kBlockHeader;
}

void UnmapForPng(png_structp, png_voidp data)
{
    if (data == nullptr)
        return;
    void* block = static_cast<unsigned char*>(data) - kBlockHeader;
    ::munmap(block, *static_cast<std::size_t*>(block));
}

// Writes the image as a PNG file into job->file; false with job->message on
// failure. Only plain data lives in this frame, so the long jump skips no
// destructor.
bool WritePng(const Image& image, PngJob* job)
{
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, job, OnPngError, OnPngWarning, nullptr,
                                                MapForPng, UnmapForPng);
    if (png == nullptr) {
        std::snprintf(job->message, sizeof job->message, "out of memory");
        return false;
    }
    png_infop info = nullptr;
    if (setjmp(job->jump) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    info = png_create_info_struct(png);
    if (info == nullptr)
        png_error(png, "out of memory");
    png_set_write_fn(png, job, OnPngWrite, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.depth, image.colour == Colour::Color ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.Row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::uint32_t BigEndian32(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8
           | bytes[3];
}

// The zlib stream of a PNG file: its IDAT chunks' data, one after the other.
LargeBuffer ImageData(const LargeBuffer& png)
{
    constexpr std::size_t kSignature = 8;
    constexpr std::size_t kChunkFrame = 12;  // length, type and CRC
    LargeBuffer data;
    for (std::size_t at = kSignature; at + kChunkFrame <= png.size();) {
        const std::size_t length = BigEndian32(&png[at]);
        const auto* type = &png[at + 4];
        if (std::equal(type, type + 4, "IDAT"))
            data.insert(data.end(), type + 4, type + 4 + length);
        at += kChunkFrame + length;
    }
    return data;
}

}  // namespace

LargeBuffer EncodeJpeg(const Image& image, int quality)
{
    LargeBuffer file;
    // The job holds the chunk, too large for the stack of a host's thread.
    const auto job = std::make_unique<JpegJob>();
    job->file = &file;
    if (!Compress(image, quality, job.get()))
        throw ScanError(std::string("The page could not be compressed as JPEG: ") + job->message + ".");
    return file;
}

SizeEstimate EstimateSizes(const Image& image)
{
    const Image sample = SampleBands(image);
    const double scale = static_cast<double>(image.height) / sample.height;
    return {static_cast<std::size_t>(static_cast<double>(EncodeFlate(sample).size()) * scale),
            static_cast<std::size_t>(static_cast<double>(EncodeJpeg(sample, kJpegQuality).size()) * scale)};
}

LargeBuffer EncodeFlate(const Image& image)
{
    LargeBuffer file;
    PngJob job;
    job.file = &file;
    if (!WritePng(image, &job))
        throw ScanError(std::string("The page could not be compressed: ") + job.message + ".");
    return ImageData(file);
}

EncodedImage EncodeForPdf(const Image& image)
{
    if (image.colour == Colour::LineArt || image.depth != 8)
        return {Compression::Flate, EncodeFlate(image)};
    const SizeEstimate estimate = EstimateSizes(image);
    if (estimate.jpeg * 2 >= estimate.flate)
        return {Compression::Flate, EncodeFlate(image)};
    return {Compression::Jpeg, EncodeJpeg(image, kJpegQuality)};
}

}  // namespace scanlib

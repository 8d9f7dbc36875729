// The JPEG encoder, libjpeg's (libjpeg-turbo on Debian).

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "Encoding.h"
#include "Errors.h"

namespace scanlib {

namespace {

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

}  // namespace scanlib

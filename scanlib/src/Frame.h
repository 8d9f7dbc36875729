#pragma once
// The image of a page, assembled from the frames that SANE delivers.
//
// SANE sends a frame as lines of raw samples: grey or interleaved RGB, or one
// colour channel per frame on a three-pass scanner, at 1, 8 or 16 bits per
// sample (16-bit samples in the machine's byte order). The assembler converts
// each complete line as it arrives into the samples the PDF stores, at the
// depth the scanner sent, so the raw frame is never held whole. It copes with
// scanners that do not know the page's height in advance (hand scanners) and
// with lines that carry padding past their last pixel. What it does not read:
// depths other than 1, 8 and 16.

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "Image.h"

namespace scanlib {

class FrameAssembler {
public:
    // `device` names the scanner in the texts of the errors.
    explicit FrameAssembler(std::string device) : device_(std::move(device)) {}

    // Begins a frame. The first frame fixes the page's width and kind; throws
    // ImageError for a frame this library cannot read or one that does not fit
    // the frames before it.
    void BeginFrame(const SANE_Parameters& parameters);

    // Takes the next bytes of the current frame. Complete lines are converted at
    // once; a partial line waits for the rest of its bytes.
    void Add(const std::uint8_t* data, std::size_t size);

    // Ends the current frame: an incomplete last line is dropped.
    void EndFrame();

    // The page; throws ImageError when no complete line arrived.
    Image Finish();

private:
    void CheckReadable(const SANE_Parameters& frame) const;
    void ConvertLine(const std::uint8_t* raw);
    std::uint8_t* NextRow();

    std::string device_;
    SANE_Parameters frame_{};
    int frames_ = 0;  // the frames begun so far
    int line_ = 0;    // the next line of the current frame
    std::vector<std::uint8_t> pending_;
    Image image_;
};

}  // namespace scanlib

#pragma once
// The image of a page, assembled from the frames that SANE delivers.
//
// SANE sends a frame as lines of raw samples: grey or interleaved RGB, or one
// colour channel per frame on a three-pass scanner, at 1, 8 or 16 bits per
// sample (16-bit samples in the machine's byte order). The assembler converts
// each complete line as it arrives into the pixels that cairo paints, so the
// raw frame is never held whole. It copes with scanners that do not know the
// page's height in advance (hand scanners) and with lines that carry padding
// past their last pixel. What it does not read: depths other than 1, 8 and 16.

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace scanlib {

// What kind of picture the scan is, which decides how it is stored and
// compressed.
enum class Colour {
    LineArt,  // one bit per pixel, black ink on white paper
    Gray,
    Color,
};

// An allocator that leaves new elements uninitialised: every pixel of a page
// is written by the assembler, so zeroing the buffer first would only cost a
// pass over tens of megabytes.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* place) noexcept
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* place, Arguments&&... arguments)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

// Pixels as cairo takes them, in rows of 32-bit words:
//  - Colour::Color and Colour::Gray: CAIRO_FORMAT_RGB24, one word a pixel,
//    0x00RRGGBB in the machine's byte order;
//  - Colour::LineArt: CAIRO_FORMAT_A1, one bit a pixel, a set bit for ink,
//    packed into words in cairo's bit order.
struct Image {
    Colour colour = Colour::Gray;
    int width = 0;
    int height = 0;
    int wordsPerRow = 0;
    std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>> words;

    std::uint32_t* Row(int y) { return words.data() + static_cast<std::size_t>(y) * wordsPerRow; }
    const std::uint32_t* Row(int y) const
    {
        return words.data() + static_cast<std::size_t>(y) * wordsPerRow;
    }
    int strideBytes() const { return wordsPerRow * static_cast<int>(sizeof(std::uint32_t)); }
};

class FrameAssembler {
public:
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
    void ConvertLine(const std::uint8_t* raw);
    std::uint32_t* NextRow();

    SANE_Parameters frame_{};
    int frames_ = 0;  // the frames begun so far
    int line_ = 0;    // the next line of the current frame
    std::vector<std::uint8_t> pending_;
    Image image_;
};

}  // namespace scanlib

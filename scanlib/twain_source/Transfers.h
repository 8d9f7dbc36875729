#pragma once
// The two ways the test source hands over its page.
//
// Native: one packed DIB in GlobalAlloc memory, which becomes the
// application's: a BITMAPINFOHEADER, the palette (black and white for line
// art, 256 greys for grey, none for RGB), then the rows bottom-up, each
// padded to four bytes, RGB as blue, green, red; the resolution in pixels a
// metre.
//
// Memory: strips of whole rows, top-down, into the application's buffers.
// Rows are padded to a multiple of four bytes, as a DIB's are, so an
// application must step by the BytesPerRow the source reports, not by the
// width; the padding is zero. The rows are in the device's sample form
// (SampleForm.h).

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "Pattern.h"
#include "SampleForm.h"

namespace twain_source {

// Bytes from one row to the next in both kinds of transfer.
std::size_t PaddedBytesPerRow(const Pattern& page);

// The page as a packed DIB in a new global block, now the caller's.
// Throws std::bad_alloc when there is no memory for it.
HGLOBAL MakeDib(const Pattern& page);

// Writes rows firstRow, firstRow + 1, ... of the page into `buffer`, as many
// whole rows as fit and lie before `endRow`; returns how many it wrote.
int WriteStrip(const Pattern& page, const SampleForm& form, int firstRow, int endRow, std::span<std::uint8_t> buffer);

}  // namespace twain_source

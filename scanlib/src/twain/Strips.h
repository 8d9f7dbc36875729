#pragma once
// The page by memory transfer (DAT_IMAGEMEMXFER): strips of rows into one
// buffer of the library's, each copied into the image at the place the
// source gives, stepping by the BytesPerRow it reports for the strip. Only
// the image and one strip's buffer are held at any time.
//
// The rows become what the image holds (Image.h): line art with 0 for ink,
// its leftmost pixel in the top bit and the unused bits of a row's last byte
// 0; grey as it comes; colour red, green, blue; 16-bit samples, which the
// source sends in the machine's order (low byte first on Windows), high byte
// first. A source whose 0 is the lightest shade (ICAP_PIXELFLAVOR
// TWPF_VANILLA) has its line art and grey inverted; one that puts the
// leftmost line-art pixel in the lowest bit has the bits of each byte
// reversed.

#include "Image.h"
#include "Page.h"
#include "Session.h"

namespace scanlib::twain {

// Transfers the ready page. Throws TransferError when the source fails on
// the way down, CancelledError when it cancels, ImageError when its strips do
// not make up the page it described, SourceError when it gives no buffer
// sizes, std::bad_alloc when there is no memory for the page.
Image TransferByMemory(OpenSource& source, const PageFormat& format);

}  // namespace scanlib::twain

#pragma once
// What the source's page will be: the settings the source keeps (read, never
// changed, as the library keeps a scanner's own settings), and the page's
// layout as the source describes it once the page is ready. Pages this
// library cannot store are refused with ImageError before they are sent:
// black and white at one bit, grey and colour at 8 or 16 bits a sample,
// uncompressed and chunky (each pixel's samples together).

#include <cstddef>
#include <optional>
#include <string>

#include "Image.h"
#include "Session.h"

namespace scanlib::twain {

// The source's current settings, before it is enabled; what it does not tell
// stays unknown.
struct SourceSettings {
    std::optional<double> xDpi;
    std::optional<double> yDpi;
    // ICAP_PIXELFLAVOR TWPF_VANILLA: a sample of 0 is the lightest shade. The
    // standard's default is TWPF_CHOCOLATE, 0 the darkest.
    bool zeroIsLight = false;
    // ICAP_BITORDER TWBO_LSBFIRST: the leftmost pixel of a line-art byte is
    // its lowest bit. The standard's default is the highest.
    bool lowBitFirst = false;
};

// Reads the settings; throws ImageError when the current pixel type or bit
// depth is one this library cannot store.
SourceSettings ReadSettings(OpenSource& source);

// A page as the source will send it, in the image's terms (Image.h).
struct PageFormat {
    Colour colour = Colour::Gray;
    int depth = 8;
    int width = 0;
    int height = 0;
    double xDpi = 0;
    double yDpi = 0;
    bool zeroIsLight = false;
    bool lowBitFirst = false;

    int Channels() const { return colour == Colour::Color ? 3 : 1; }
    // Bytes of `pixels` pixels, whole bytes.
    std::size_t BytesOf(std::size_t pixels) const { return (pixels * Channels() * depth + 7) / 8; }
};

// Asks the source about the page it has ready (DAT_IMAGEINFO). Throws
// SourceError when it does not tell, ImageError for a page this library
// cannot store.
PageFormat DescribePage(OpenSource& source, const SourceSettings& settings);

// The scan mode as TWAIN names its pixel types: "BW", "Gray" or "RGB", with
// " 16-bit" for 16 bits a sample.
std::string ModeName(const PageFormat& format);

}  // namespace scanlib::twain

#pragma once
// How the test device writes its samples when it hands over a page by memory
// transfer, so that an application's handling of each form a real scanner
// may use can be tested. A test chooses it with QUILMET_SOURCE_FORM, a
// comma-separated list read at every MSG_OPENDS; unset or empty is the
// standard's defaults, the form the pattern's rows are written in.
//
//   vanilla    0 is the lightest shade of line art and grey (ICAP_PIXELFLAVOR
//              TWPF_VANILLA): each of their bytes is sent inverted.
//   lsb-first  the leftmost pixel of a line-art byte is its lowest bit
//              (ICAP_BITORDER TWBO_LSBFIRST): the bits of each byte are
//              sent reversed.
//   16-bit     grey and colour have 16 bits a sample (ICAP_BITDEPTH 16), the
//              pattern's 16-bit page, sent in the machine's byte order, low
//              byte first. A DIB has no 16-bit samples, so such a device hands
//              over its pages by memory transfer only.
//
// A native transfer's DIB says in its palette what its samples show, so
// vanilla and lsb-first leave it as it is. Standard C++ alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Pattern.h"

namespace twain_source {

inline constexpr const char* kFormVariable = "QUILMET_SOURCE_FORM";

struct SampleForm {
    bool zeroIsLight = false;
    bool lowBitFirst = false;
    bool sixteenBit = false;
    bool operator==(const SampleForm&) const = default;
};

// The form a value of the variable names; nothing when a name is unknown or
// repeated.
std::optional<SampleForm> ParseSampleForm(std::string_view names);

// Bits a sample of this pixel type in this form.
int BitsPerSample(PixelType type, const SampleForm& form);

// Turns a row of the pattern's page (Pattern.h) into the device's form, in place.
void ToDeviceForm(const SampleForm& form, PixelType type, std::span<std::uint8_t> row);

}  // namespace twain_source

/*
 * Parses the comma-separated form names into a SampleForm and rewrites pattern rows into that form
 * in place. ToDeviceForm first swaps the two bytes of each 16-bit sample. Then, byte by byte, it
 * reverses the bits of line-art bytes and inverts line-art and grey bytes.
 */
#include "SampleForm.h"

#include <utility>

namespace twain_source {

namespace {

std::uint8_t Reversed(std::uint8_t byte)
{
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        reversed = static_cast<std::uint8_t>(reversed | ((byte >> bit) & 1) << (7 - bit));
    return reversed;
}

// Sets one of the form's flags; false when it was set already.
bool SetOnce(bool& flag)
{
    // std::exchange returns the old value, so a repeated name reports false.
    return !std::exchange(flag, true);
}

}  // namespace

std::optional<SampleForm> ParseSampleForm(std::string_view names)
{
    SampleForm form;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        // Without a comma the rest is empty, which ends the loop.
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        bool fresh = false;
        if (name == "vanilla")
            fresh = SetOnce(form.zeroIsLight);
        else if (name == "lsb-first")
            fresh = SetOnce(form.lowBitFirst);
        else if (name == "16-bit")
            fresh = SetOnce(form.sixteenBit);
        // Rejects unknown or empty names (fresh stays false), repeated names, and a trailing
        // comma, as in "vanilla,".
        if (!fresh || (comma != std::string_view::npos && names.empty()))
            return std::nullopt;
    }
    return form;
}

int BitsPerSample(PixelType type, const SampleForm& form)
{
    if (type == PixelType::LineArt)
        return 1;
    return form.sixteenBit ? 16 : 8;
}

void ToDeviceForm(const SampleForm& form, PixelType type, std::span<std::uint8_t> row)
{
    if (form.sixteenBit && type != PixelType::LineArt) {
        // Each high-byte-first pair becomes low byte first. An odd last byte is left as it is.
        for (std::size_t i = 0; i + 1 < row.size(); i += 2)
            std::swap(row[i], row[i + 1]);
    }
    for (std::uint8_t& byte : row) {
        if (form.lowBitFirst && type == PixelType::LineArt)
            byte = Reversed(byte);
        // RGB bytes are never inverted.
        if (form.zeroIsLight && type != PixelType::Rgb)
            byte = static_cast<std::uint8_t>(~byte);
    }
}

}  // namespace twain_source

/*
 * Checks what a source will send against what the library can store, and turns the source's answer
 * into a PageFormat. ReadSettings runs before the source is enabled: it refuses an unstorable
 * pixel type or bit depth early, and keeps the resolution, pixel flavour and bit order.
 * DescribePage runs once a page is ready. It checks DAT_IMAGEINFO and builds the format, taking
 * the resolution from the settings when the page reports none. Unstorable builds the refusal
 * message for both, and ModeName names the result.
 */
#include "Page.h"

#include "Capabilities.h"
#include "TwainErrors.h"

namespace scanlib::twain {

namespace {

std::string PixelTypeName(std::int64_t pixelType)
{
    switch (pixelType) {
    case TWPT_BW:
        return "black and white";
    case TWPT_GRAY:
        return "grey";
    case TWPT_RGB:
        return "colour";
    case TWPT_PALETTE:
        return "palette colour";
    case TWPT_CMY:
        return "CMY colour";
    case TWPT_CMYK:
        return "CMYK colour";
    case TWPT_YUV:
        return "YUV colour";
    case TWPT_YUVK:
        return "YUVK colour";
    case TWPT_CIEXYZ:
        return "CIE XYZ colour";
    default:
        return "pixel type " + std::to_string(pixelType);
    }
}

// Whether a pixel type at so many bits a sample can be stored. Some sources
// give ICAP_BITDEPTH for colour as the bits of the whole pixel.
bool Storable(std::int64_t pixelType, std::int64_t bits, bool perPixelAllowed)
{
    switch (pixelType) {
    case TWPT_BW:
        return bits == 1;
    case TWPT_GRAY:
        return bits == 8 || bits == 16;
    case TWPT_RGB:
        // `perPixelAllowed` is true only from ReadSettings. DescribePage divides BitsPerPixel by
        // the sample count first, so a 24-bit RGB page arrives here as 8.
        return bits == 8 || bits == 16 || (perPixelAllowed && (bits == 24 || bits == 48));
    default:
        return false;
    }
}

[[noreturn]] void Unstorable(const std::string& device, std::int64_t pixelType, std::optional<std::int64_t> bits)
{
    // For the three storable types, the message names the bit depth, as 0 when it is unknown.
    if (pixelType == TWPT_BW || pixelType == TWPT_GRAY || pixelType == TWPT_RGB)
        throw ImageError("Scanner " + device + " is set to scan " + PixelTypeName(pixelType) + " at " +
                         std::to_string(bits.value_or(0)) + " bits, which this library cannot store.");
    throw ImageError("Scanner " + device + " is set to scan " + PixelTypeName(pixelType) +
                     ", which this library cannot store; it stores black and white, grey and colour.");
}

// Nothing when the source does not report the capability or its value is not a whole number.
std::optional<std::int64_t> CurrentInteger(OpenSource& source, TW_UINT16 capability)
{
    const std::optional<Value> value = Current(source, capability);
    return value ? value->Integer() : std::nullopt;
}

std::optional<double> CurrentNumber(OpenSource& source, TW_UINT16 capability)
{
    const std::optional<Value> value = Current(source, capability);
    return value ? value->Number() : std::nullopt;
}

Colour ColourOf(TW_INT16 pixelType)
{
    // Every type other than BW and GRAY maps to Color; DescribePage calls this only after Storable
    // has admitted the type.
    return pixelType == TWPT_BW ? Colour::LineArt : pixelType == TWPT_GRAY ? Colour::Gray : Colour::Color;
}

// The resolution the page reports, else the one the source was set to.
double Resolution(const std::string& device, TW_FIX32 reported, std::optional<double> setting)
{
    // With a reported resolution of 0 and a setting of 300, the result is 300. With neither, it
    // throws.
    const double dpi = FromFix32(reported);
    if (dpi > 0)
        return dpi;
    if (setting && *setting > 0)
        return *setting;
    throw ImageError("Scanner " + device + " reports an impossible resolution.");
}

}  // namespace

SourceSettings ReadSettings(OpenSource& source)
{
    // When the pixel type is unknown, the bit depth goes unchecked as well.
    const std::optional<std::int64_t> pixelType = CurrentInteger(source, ICAP_PIXELTYPE);
    const std::optional<std::int64_t> bits = CurrentInteger(source, ICAP_BITDEPTH);
    // What the source does not tell here, its page will (DescribePage).
    if (pixelType) {
        const bool known = *pixelType == TWPT_BW || *pixelType == TWPT_GRAY || *pixelType == TWPT_RGB;
        // A storable type with an unknown depth passes here and is checked again by DescribePage.
        if (!known || (bits && !Storable(*pixelType, *bits, true)))
            Unstorable(source.Name(), *pixelType, bits);
    }

    SourceSettings settings;
    settings.xDpi = CurrentNumber(source, ICAP_XRESOLUTION);
    settings.yDpi = CurrentNumber(source, ICAP_YRESOLUTION);
    // A capability that goes unreported compares unequal, leaving the standard's default.
    settings.zeroIsLight = CurrentInteger(source, ICAP_PIXELFLAVOR) == std::optional<std::int64_t>(TWPF_VANILLA);
    settings.lowBitFirst = CurrentInteger(source, ICAP_BITORDER) == std::optional<std::int64_t>(TWBO_LSBFIRST);
    return settings;
}

PageFormat DescribePage(OpenSource& source, const SourceSettings& settings)
{
    const std::string& device = source.Name();
    TW_IMAGEINFO info{};
    const Answer answer = source.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
    if (answer.rc != TWRC_SUCCESS)
        throw SourceError(device, "did not describe the page it scanned", answer.condition);

    const bool colour = info.PixelType == TWPT_RGB;
    // The sample-count test comes first, so a SamplesPerPixel of 0 fails before the modulo runs.
    // RGB with 3 samples and 48 bits passes as 16 per sample; grey with 1 sample and 8 bits passes
    // as 8.
    if (info.SamplesPerPixel != (colour ? 3 : 1) || info.BitsPerPixel % info.SamplesPerPixel != 0 ||
        !Storable(info.PixelType, info.BitsPerPixel / info.SamplesPerPixel, false))
        Unstorable(device, info.PixelType, info.BitsPerPixel / (info.SamplesPerPixel > 0 ? info.SamplesPerPixel : 1));
    if (info.Compression != TWCP_NONE)
        throw ImageError("Scanner " + device + " sends compressed pages, which this library cannot read.");
    if (colour && info.Planar)
        throw ImageError("Scanner " + device + " sends colour a plane at a time, which this library cannot read.");
    if (info.ImageWidth <= 0 || info.ImageLength <= 0)
        throw ImageError("Scanner " + device + " does not say how large its page is.");

    PageFormat format;
    format.colour = ColourOf(info.PixelType);
    // The checks above make SamplesPerPixel 1 or 3 here.
    format.depth = info.BitsPerPixel / info.SamplesPerPixel;
    format.width = info.ImageWidth;
    format.height = info.ImageLength;
    // Each axis falls back to its own setting.
    format.xDpi = Resolution(device, info.XResolution, settings.xDpi);
    format.yDpi = Resolution(device, info.YResolution, settings.yDpi);
    format.zeroIsLight = settings.zeroIsLight;
    format.lowBitFirst = settings.lowBitFirst;
    return format;
}

std::string ModeName(const PageFormat& format)
{
    const char* name = format.colour == Colour::LineArt ? "BW" : format.colour == Colour::Gray ? "Gray" : "RGB";
    // Only a depth of 16 adds the suffix; 1-bit and 8-bit formats keep the bare name.
    return format.depth == 16 ? std::string(name) + " 16-bit" : std::string(name);
}

}  // namespace scanlib::twain

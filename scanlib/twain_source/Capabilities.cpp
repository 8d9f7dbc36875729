/*
 * Answers TWAIN capability queries for a device whose whole state is one Settings value.
 * ParseStartup turns the mode and dpi texts into a Startup, and Settings::Initial derives the
 * first settings from that Startup and the device's Failure. Describe reports each capability as
 * its allowed values, current value, default and whether it can be set. Apply writes a value into
 * Settings without checking it, so a value should first pass the described state's
 * Allowed::Contains. PageOf turns the settings into the Pattern for a page.
 */
#include "Capabilities.h"

#include <algorithm>
#include <charconv>

namespace twain_source {

namespace {

constexpr int kFixedResolution = 200;  // the only one when the device refuses resolutions
constexpr int kDefaultResolution = 300;
constexpr int kMinimumResolution = 150;
constexpr int kMaximumResolution = 600;

// Whole dots per inch as 16.16 fixed point in one TW_INT32, the form in which Describe and Apply
// exchange resolutions: 300 gives 19660800.
constexpr TW_INT32 Fix32(int whole)
{
    return static_cast<TW_INT32>(whole) * 65536;
}

// The capability codes that CAP_SUPPORTEDCAPS reports, the same set Describe answers for.
const std::vector<TW_INT32> kSupported = {
    CAP_XFERCOUNT,      CAP_SUPPORTEDCAPS,   CAP_UICONTROLLABLE, CAP_DEVICEONLINE, CAP_FEEDERENABLED,
    CAP_FEEDERLOADED,   CAP_PAPERDETECTABLE, CAP_INDICATORS,     ICAP_COMPRESSION, ICAP_PIXELTYPE,
    ICAP_BITDEPTH,      ICAP_UNITS,          ICAP_XFERMECH,      ICAP_XRESOLUTION, ICAP_YRESOLUTION,
    ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT, ICAP_BITORDER,      ICAP_PIXELFLAVOR,
};

// A setting the application may make, to one of the values listed.
CapabilityState Listed(TW_UINT16 itemType, std::vector<TW_INT32> values, TW_INT32 defaultValue, TW_INT32 current)
{
    // The state's fields take current before default, the reverse of this function's parameter
    // order.
    return CapabilityState{itemType, Allowed{Allowed::Form::List, std::move(values)}, current, defaultValue, true};
}

// A value the device reports and the application cannot change.
CapabilityState Reported(TW_UINT16 itemType, TW_INT32 value)
{
    // One value serves as the only choice, the current value and the default, and false marks it
    // unsettable.
    return CapabilityState{itemType, Allowed{Allowed::Form::List, {value}}, value, value, false};
}

TW_INT32 Bool(bool value)
{
    return value ? 1 : 0;
}

PixelType PixelTypeFor(TW_UINT16 pixelType)
{
    // Only line art and gray are told apart; every other TWAIN pixel type, palette and CMYK
    // included, is treated as RGB.
    switch (pixelType) {
    case TWPT_BW:
        return PixelType::LineArt;
    case TWPT_GRAY:
        return PixelType::Gray;
    default:
        return PixelType::Rgb;
    }
}

int BitDepthFor(TW_UINT16 pixelType, const SampleForm& form)
{
    return BitsPerSample(PixelTypeFor(pixelType), form);
}

CapabilityState Resolution(int current, Failure failure)
{
    // A device refusing resolutions offers only 200 dpi, and Settings::Initial has already put 200
    // in both axes, so the current value matches it.
    if (failure == Failure::RefusesResolution)
        return Listed(TWTY_FIX32, {Fix32(kFixedResolution)}, Fix32(kFixedResolution), Fix32(current));
    // Whole dpi from 150 to 600. With a step of Fix32(1), Contains rejects fractions: 300.5 dpi is
    // 19693568, which is 9863168 above the minimum and leaves 32768 after % 65536.
    Allowed range{Allowed::Form::Range, {}, Fix32(kMinimumResolution), Fix32(kMaximumResolution), Fix32(1)};
    return CapabilityState{TWTY_FIX32, range, Fix32(current), Fix32(kDefaultResolution), true};
}

}  // namespace

std::optional<Startup> ParseStartup(std::string_view mode, std::string_view dpi)
{
    Startup startup;
    // An empty mode, like "rgb", keeps the Startup's default pixel type; any other unknown text
    // fails the whole parse.
    if (mode == "bw")
        startup.pixelType = TWPT_BW;
    else if (mode == "gray")
        startup.pixelType = TWPT_GRAY;
    else if (mode != "rgb" && !mode.empty())
        return std::nullopt;
    if (!dpi.empty()) {
        const char* const end = dpi.data() + dpi.size();
        // The whole text must be an in-range number: "300dpi" stops early and "100" falls under
        // the minimum, so both give nullopt.
        const auto [stop, error] = std::from_chars(dpi.data(), end, startup.resolution);
        if (error != std::errc() || stop != end || startup.resolution < kMinimumResolution ||
            startup.resolution > kMaximumResolution)
            return std::nullopt;
    }
    return startup;
}

Settings Settings::Initial(Failure failure, Startup startup)
{
    Settings settings;
    settings.form = startup.form;
    settings.pixelType = startup.pixelType;
    settings.bitDepth = static_cast<TW_UINT16>(BitDepthFor(startup.pixelType, startup.form));
    // Describe offers sixteen-bit forms only memory transfer, so the mechanism starts there.
    if (startup.form.sixteenBit)
        settings.transferMechanism = TWSX_MEMORY;
    settings.xResolution = settings.yResolution = startup.resolution;
    if (failure == Failure::RefusesResolution)
        settings.xResolution = settings.yResolution = kFixedResolution;
    return settings;
}

bool Allowed::Contains(TW_INT32 value) const
{
    switch (form) {
    case Form::List:
        return std::find(values.begin(), values.end(), value) != values.end();
    case Form::Range:
        // The step must be nonzero; the only Range built here uses Fix32(1).
        return value >= minimum && value <= maximum && (value - minimum) % step == 0;
    case Form::Array:
        // Nothing passes for an array, such as CAP_SUPPORTEDCAPS.
        return false;
    }
    return false;
}

std::optional<CapabilityState> Describe(TW_UINT16 capability, const Settings& settings, Failure failure)
{
    switch (capability) {
    case CAP_XFERCOUNT:
        // -1 asks for every page and 1 for one page; the default is every page.
        return Listed(TWTY_INT16, {-1, 1}, -1, settings.transferCount);
    case CAP_SUPPORTEDCAPS:
        return CapabilityState{TWTY_UINT16, Allowed{Allowed::Form::Array, kSupported}, 0, 0, false};
    case CAP_UICONTROLLABLE:
    case CAP_PAPERDETECTABLE:
        return Reported(TWTY_BOOL, Bool(true));
    case CAP_DEVICEONLINE:
        return Reported(TWTY_BOOL, Bool(failure != Failure::Offline));
    case CAP_FEEDERLOADED:
        return Reported(TWTY_BOOL, Bool(failure != Failure::NoPaper));
    case CAP_FEEDERENABLED:
        // The device has a feeder and nothing else.
        return Listed(TWTY_BOOL, {Bool(true)}, Bool(true), Bool(true));
    case CAP_INDICATORS:
        return Listed(TWTY_BOOL, {Bool(false), Bool(true)}, Bool(true), Bool(settings.indicators));
    case ICAP_COMPRESSION:
        return Listed(TWTY_UINT16, {TWCP_NONE}, TWCP_NONE, TWCP_NONE);
    case ICAP_PIXELTYPE:
        return Listed(TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, TWPT_RGB, settings.pixelType);
    // The only depth offered follows from the pixel type and sample form. Apply recomputes
    // settings.bitDepth whenever the pixel type changes, which keeps the current value among the
    // allowed ones.
    case ICAP_BITDEPTH: {
        const int depth = BitDepthFor(settings.pixelType, settings.form);
        return Listed(TWTY_UINT16, {depth}, depth, settings.bitDepth);
    }
    case ICAP_UNITS:
        return Listed(TWTY_UINT16, {TWUN_INCHES}, TWUN_INCHES, TWUN_INCHES);
    case ICAP_XFERMECH:
        // NativeOnly is checked first, so it wins over a sixteen-bit form.
        if (failure == Failure::NativeOnly)
            return Listed(TWTY_UINT16, {TWSX_NATIVE}, TWSX_NATIVE, settings.transferMechanism);
        if (settings.form.sixteenBit)
            return Listed(TWTY_UINT16, {TWSX_MEMORY}, TWSX_MEMORY, settings.transferMechanism);
        return Listed(TWTY_UINT16, {TWSX_NATIVE, TWSX_MEMORY}, TWSX_NATIVE, settings.transferMechanism);
    case ICAP_XRESOLUTION:
        return Resolution(settings.xResolution, failure);
    case ICAP_YRESOLUTION:
        return Resolution(settings.yResolution, failure);
    case ICAP_PHYSICALWIDTH:
        // The sizes are in 1/65536 inch, since ICAP_UNITS offers only inches.
        return Reported(TWTY_FIX32, InchesOf(kA4.widthTenthsMm));
    case ICAP_PHYSICALHEIGHT:
        return Reported(TWTY_FIX32, InchesOf(kA4.heightTenthsMm));
    case ICAP_BITORDER: {
        const TW_INT32 order = settings.form.lowBitFirst ? TWBO_LSBFIRST : TWBO_MSBFIRST;
        return Listed(TWTY_UINT16, {order}, order, order);
    }
    case ICAP_PIXELFLAVOR: {
        const TW_INT32 flavour = settings.form.zeroIsLight ? TWPF_VANILLA : TWPF_CHOCOLATE;
        return Listed(TWTY_UINT16, {flavour}, flavour, flavour);
    }
    default:
        return std::nullopt;
    }
}

void Apply(TW_UINT16 capability, TW_INT32 value, Settings& settings)
{
    switch (capability) {
    case CAP_XFERCOUNT:
        settings.transferCount = static_cast<TW_INT16>(value);
        break;
    case CAP_INDICATORS:
        settings.indicators = value != 0;
        break;
    case ICAP_PIXELTYPE:
        settings.pixelType = static_cast<TW_UINT16>(value);
        // Setting the pixel type resets the depth to the one that type implies, so an
        // ICAP_BITDEPTH value applied before it is overwritten.
        settings.bitDepth = static_cast<TW_UINT16>(BitDepthFor(settings.pixelType, settings.form));
        break;
    case ICAP_BITDEPTH:
        settings.bitDepth = static_cast<TW_UINT16>(value);
        break;
    case ICAP_XFERMECH:
        settings.transferMechanism = static_cast<TW_UINT16>(value);
        break;
    case ICAP_XRESOLUTION:
        // Converts from 16.16 back to whole dpi and drops any fraction: 19660800 / 65536 = 300.
        settings.xResolution = value / 65536;
        break;
    case ICAP_YRESOLUTION:
        settings.yResolution = value / 65536;
        break;
    default:
        break;  // capabilities with a single value: nothing changes
    }
}

PixelType PixelTypeOf(const Settings& settings)
{
    return PixelTypeFor(settings.pixelType);
}

Pattern PageOf(const Settings& settings)
{
    // The depth comes from the pixel type and form, not from settings.bitDepth.
    return Pattern(PixelTypeOf(settings), settings.xResolution, settings.yResolution,
                   BitDepthFor(settings.pixelType, settings.form));
}

// Rounds half up for non-negative input: 254 tenths give 65536, one inch, and 2100 give 137625727
// / 254 = 541833.
TW_INT32 InchesOf(int tenthsMm)
{
    // 254 tenths of a millimetre an inch, to the nearest 1/65536 inch.
    return static_cast<TW_INT32>((static_cast<long long>(tenthsMm) * 65536 + 127) / 254);
}

}  // namespace twain_source

#pragma once
// What the test source lets an application negotiate: the settings of one
// session and, for each capability it supports, the values it allows, its
// current and default value and whether it can be set. The capability
// operations of the source (Source.cpp) answer from this; the containers they
// travel in are Containers.h's. No Windows calls here.
//
// Values are held as 32-bit integers of the item type: a TWTY_FIX32 value as
// Whole * 65536 + Frac, so that 300 dpi is 300 << 16 and a fraction of a dpi
// falls between the steps of a range.
//
// Supported: CAP_XFERCOUNT (1 or -1), CAP_SUPPORTEDCAPS, CAP_UICONTROLLABLE,
// CAP_DEVICEONLINE, CAP_FEEDERENABLED (TRUE only: a sheet-fed device),
// CAP_FEEDERLOADED, CAP_PAPERDETECTABLE, CAP_INDICATORS (nothing is shown
// either way), ICAP_COMPRESSION (TWCP_NONE), ICAP_PIXELTYPE (BW, GRAY, RGB),
// ICAP_BITDEPTH (1 for BW, 8 otherwise or 16 in the 16-bit form, following
// the pixel type), ICAP_UNITS (inches), ICAP_XFERMECH (native, memory; native
// alone when the device hands over pages natively only, memory alone in the
// 16-bit form), ICAP_XRESOLUTION and ICAP_YRESOLUTION (150 to 600 dpi in
// steps of 1, 200 only when the device refuses resolutions),
// ICAP_PHYSICALWIDTH and ICAP_PHYSICALHEIGHT (A4), ICAP_BITORDER (MSB first,
// LSB first in that form) and ICAP_PIXELFLAVOR (chocolate: 0 is black;
// vanilla in that form). The forms are SampleForm.h's.

#include <optional>
#include <string_view>
#include <vector>

#include "Failure.h"
#include "Pattern.h"
#include "SampleForm.h"
#include "Twain.h"

namespace twain_source {

// The pixel type and resolution the device was left at, which a session
// starts with: a test chooses them with QUILMET_SOURCE_MODE (bw, gray or rgb)
// and QUILMET_SOURCE_DPI (150 to 600, both ways), which the source reads at
// every MSG_OPENDS; unset or empty, RGB at 300 dpi. MSG_GETDEFAULT and
// MSG_RESET still give the factory defaults, RGB at 300 dpi, and a device
// that refuses resolutions scans at its one resolution whatever the variable
// says.
inline constexpr const char* kModeVariable = "QUILMET_SOURCE_MODE";
inline constexpr const char* kResolutionVariable = "QUILMET_SOURCE_DPI";

struct Startup {
    TW_UINT16 pixelType = TWPT_RGB;
    int resolution = 300;
    SampleForm form;  // QUILMET_SOURCE_FORM's, which ParseStartup leaves alone
};

// What values of the two variables name; nothing when either is unknown.
std::optional<Startup> ParseStartup(std::string_view mode, std::string_view dpi);

// The settings an application has made, each in its capability's own values.
struct Settings {
    TW_UINT16 transferMechanism = TWSX_NATIVE;
    TW_UINT16 pixelType = TWPT_RGB;
    TW_UINT16 bitDepth = 8;
    int xResolution = 300;  // dpi
    int yResolution = 300;
    TW_INT16 transferCount = -1;
    bool indicators = true;
    SampleForm form;  // the device's, which no capability changes

    // What a session starts with in a failure mode.
    static Settings Initial(Failure failure, Startup startup = {});
};

// The values a capability can take.
struct Allowed {
    enum class Form {
        List,   // the values listed; one value is described as a ONEVALUE, more as an ENUMERATION
        Range,  // minimum to maximum in steps of step
        Array,  // read-only: the value is the whole list (CAP_SUPPORTEDCAPS)
    };
    Form form = Form::List;
    std::vector<TW_INT32> values;  // List, Array
    TW_INT32 minimum = 0;          // Range
    TW_INT32 maximum = 0;
    TW_INT32 step = 1;

    bool Contains(TW_INT32 value) const;
};

struct CapabilityState {
    TW_UINT16 itemType;
    Allowed allowed;
    TW_INT32 current;
    TW_INT32 defaultValue;
    bool settable;
};

// The state of a capability in these settings, or nothing for one the source
// does not support.
std::optional<CapabilityState> Describe(TW_UINT16 capability, const Settings& settings, Failure failure);

// Makes an allowed value of a settable capability current, with what follows
// from it (ICAP_BITDEPTH follows ICAP_PIXELTYPE).
void Apply(TW_UINT16 capability, TW_INT32 value, Settings& settings);

PixelType PixelTypeOf(const Settings& settings);

// The page the device scans in these settings.
Pattern PageOf(const Settings& settings);

// A length of the page in inches as a TWTY_FIX32 value.
TW_INT32 InchesOf(int tenthsMm);

}  // namespace twain_source

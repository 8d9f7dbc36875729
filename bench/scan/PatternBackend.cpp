// A SANE backend, "pattern", whose one device scans the page of the project's
// TWAIN test source (scanlib/twain_source/Pattern.h), so that the scan bench
// can time the Linux library and the Windows one on the very same pixels.
// libsane's dll backend loads it as libsane-pattern.so.1 from a folder in
// LD_LIBRARY_PATH when dll.conf names "pattern"; its device is then
// "pattern:0".
//
// The device starts each session, at sane_open, as the TWAIN source starts
// each of its own: in the pixel type that QUILMET_SOURCE_MODE names (bw, gray
// or rgb; unset or empty, rgb) and at the resolution that QUILMET_SOURCE_DPI
// gives (150 to 600; unset or empty, 300), on A4. An unknown value fails
// sane_open, so that a bench never times some other page. Its options "mode"
// (Lineart, Gray, Color) and "resolution" tell what it scans, and can be set
// as well, for scanimage.
//
// The rows are the pattern's, made as they are read: grey and colour as the
// source sends them, line art with its bits inverted, since in SANE a set bit
// is black and in the pattern it is paper. Reads never wait, so the device
// offers non-blocking reads and no select descriptor.

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "Pattern.h"

#define PATTERN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using twain_source::Pattern;
using twain_source::PixelType;

constexpr int kMinimumDpi = 150;
constexpr int kMaximumDpi = 600;
constexpr int kDefaultDpi = 300;

constexpr SANE_String_Const kModeNames[] = {SANE_VALUE_SCAN_MODE_LINEART, SANE_VALUE_SCAN_MODE_GRAY,
                                            SANE_VALUE_SCAN_MODE_COLOR, nullptr};
constexpr PixelType kModeTypes[] = {PixelType::LineArt, PixelType::Gray, PixelType::Rgb};
constexpr SANE_Int kModeSize = sizeof "Lineart";  // the longest name with its terminator

const SANE_Range kDpiRange = {kMinimumDpi, kMaximumDpi, 1};

enum Option { kCount, kMode, kResolution, kOptions };

const SANE_Option_Descriptor kDescriptors[kOptions] = {
    {SANE_NAME_NUM_OPTIONS,
     SANE_TITLE_NUM_OPTIONS,
     SANE_DESC_NUM_OPTIONS,
     SANE_TYPE_INT,
     SANE_UNIT_NONE,
     sizeof(SANE_Word),
     SANE_CAP_SOFT_DETECT,
     SANE_CONSTRAINT_NONE,
     {.string_list = nullptr}},
    {SANE_NAME_SCAN_MODE,
     SANE_TITLE_SCAN_MODE,
     SANE_DESC_SCAN_MODE,
     SANE_TYPE_STRING,
     SANE_UNIT_NONE,
     kModeSize,
     SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
     SANE_CONSTRAINT_STRING_LIST,
     {.string_list = kModeNames}},
    {SANE_NAME_SCAN_RESOLUTION,
     SANE_TITLE_SCAN_RESOLUTION,
     SANE_DESC_SCAN_RESOLUTION,
     SANE_TYPE_INT,
     SANE_UNIT_DPI,
     sizeof(SANE_Word),
     SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
     SANE_CONSTRAINT_RANGE,
     {.range = &kDpiRange}},
};

const SANE_Device kDevice = {"0", "Quilmet bench", "test pattern", "virtual device"};
const SANE_Device* const kDevices[] = {&kDevice, nullptr};

// The open device: its settings and where the scan under way has got to.
struct Device {
    int mode = 2;  // an index into kModeNames
    int dpi = kDefaultDpi;
    Pattern page{PixelType::Rgb, kDefaultDpi, kDefaultDpi};
    bool scanning = false;
    bool cancelled = false;
    int nextRow = 0;             // the next row to make
    std::vector<SANE_Byte> row;  // the row being sent, as SANE has it
    std::size_t rowSent = 0;     // bytes of it already sent
};

// One device, open at most once at a time, as SANE's dll backend asks for it.
Device* g_open = nullptr;

// Reads the session's start from the environment as the TWAIN source does;
// false when either variable holds an unknown value.
bool ReadStartup(Device& device)
{
    const char* mode = std::getenv("QUILMET_SOURCE_MODE");
    const std::string_view modeName = mode != nullptr ? mode : "";
    if (modeName == "bw")
        device.mode = 0;
    else if (modeName == "gray")
        device.mode = 1;
    else if (modeName == "rgb" || modeName.empty())
        device.mode = 2;
    else
        return false;
    const char* dpi = std::getenv("QUILMET_SOURCE_DPI");
    const std::string_view dpiText = dpi != nullptr ? dpi : "";
    device.dpi = kDefaultDpi;
    if (!dpiText.empty()) {
        const char* const end = dpiText.data() + dpiText.size();
        const auto [stop, error] = std::from_chars(dpiText.data(), end, device.dpi);
        if (error != std::errc() || stop != end || device.dpi < kMinimumDpi || device.dpi > kMaximumDpi)
            return false;
    }
    return true;
}

Pattern PageOf(const Device& device)
{
    return Pattern(kModeTypes[device.mode], device.dpi, device.dpi);
}

// Makes row y of the page in SANE's form.
void MakeRow(Device& device, int y)
{
    const Pattern& page = device.page;
    device.row.resize(page.BytesPerRow());
    page.Row(y, device.row);
    if (page.Type() == PixelType::LineArt) {
        for (SANE_Byte& byte : device.row)
            byte = static_cast<SANE_Byte>(~byte);
        // The bits after the last pixel stay clear.
        if (const int spare = static_cast<int>(device.row.size()) * 8 - page.Width(); spare > 0)
            device.row.back() &= static_cast<SANE_Byte>(0xff << spare);
    }
    device.rowSent = 0;
}

Device* Open(SANE_Handle handle)
{
    return handle != nullptr && handle == g_open ? g_open : nullptr;
}

}  // namespace

PATTERN_EXPORT SANE_Status sane_pattern_init(SANE_Int* version, SANE_Auth_Callback authorize)
{
    (void)authorize;
    if (version != nullptr)
        *version = SANE_VERSION_CODE(1, 0, 0);
    return SANE_STATUS_GOOD;
}

PATTERN_EXPORT void sane_pattern_exit(void)
{
    delete g_open;
    g_open = nullptr;
}

PATTERN_EXPORT SANE_Status sane_pattern_get_devices(const SANE_Device*** list, SANE_Bool local)
{
    (void)local;
    *list = const_cast<const SANE_Device**>(kDevices);
    return SANE_STATUS_GOOD;
}

PATTERN_EXPORT SANE_Status sane_pattern_open(SANE_String_Const name, SANE_Handle* handle)
{
    if (name[0] != '\0' && std::strcmp(name, kDevice.name) != 0)
        return SANE_STATUS_INVAL;
    if (g_open != nullptr)
        return SANE_STATUS_DEVICE_BUSY;
    Device* device = new (std::nothrow) Device;
    if (device == nullptr)
        return SANE_STATUS_NO_MEM;
    if (!ReadStartup(*device)) {
        delete device;
        return SANE_STATUS_INVAL;
    }
    device->page = PageOf(*device);
    g_open = device;
    *handle = device;
    return SANE_STATUS_GOOD;
}

PATTERN_EXPORT void sane_pattern_close(SANE_Handle handle)
{
    if (Open(handle) == nullptr)
        return;
    delete g_open;
    g_open = nullptr;
}

PATTERN_EXPORT const SANE_Option_Descriptor* sane_pattern_get_option_descriptor(SANE_Handle handle, SANE_Int option)
{
    if (Open(handle) == nullptr || option < 0 || option >= kOptions)
        return nullptr;
    return &kDescriptors[option];
}

PATTERN_EXPORT SANE_Status sane_pattern_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                                       void* value, SANE_Int* info)
{
    Device* device = Open(handle);
    if (info != nullptr)
        *info = 0;
    if (device == nullptr || option < 0 || option >= kOptions || value == nullptr)
        return SANE_STATUS_INVAL;
    if (action == SANE_ACTION_GET_VALUE) {
        if (option == kCount)
            *static_cast<SANE_Word*>(value) = kOptions;
        else if (option == kMode)
            std::strcpy(static_cast<char*>(value), kModeNames[device->mode]);
        else
            *static_cast<SANE_Word*>(value) = device->dpi;
        return SANE_STATUS_GOOD;
    }
    if (action != SANE_ACTION_SET_VALUE || option == kCount)
        return SANE_STATUS_INVAL;
    if (device->scanning)
        return SANE_STATUS_DEVICE_BUSY;
    if (option == kMode) {
        const char* name = static_cast<const char*>(value);
        const auto* found = std::find_if(std::begin(kModeNames), std::end(kModeNames) - 1,
                                         [name](SANE_String_Const mode) { return std::strcmp(mode, name) == 0; });
        if (found == std::end(kModeNames) - 1)
            return SANE_STATUS_INVAL;
        device->mode = static_cast<int>(found - std::begin(kModeNames));
    } else {
        const SANE_Word dpi = *static_cast<SANE_Word*>(value);
        if (dpi < kMinimumDpi || dpi > kMaximumDpi)
            return SANE_STATUS_INVAL;
        device->dpi = dpi;
    }
    device->page = PageOf(*device);
    if (info != nullptr)
        *info = SANE_INFO_RELOAD_PARAMS;
    return SANE_STATUS_GOOD;
}

PATTERN_EXPORT SANE_Status sane_pattern_get_parameters(SANE_Handle handle, SANE_Parameters* parameters)
{
    const Device* device = Open(handle);
    if (device == nullptr || parameters == nullptr)
        return SANE_STATUS_INVAL;
    const Pattern& page = device->page;
    parameters->format = page.Type() == PixelType::Rgb ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    parameters->last_frame = SANE_TRUE;
    parameters->bytes_per_line = static_cast<SANE_Int>(page.BytesPerRow());
    parameters->pixels_per_line = page.Width();
    parameters->lines = page.Height();
    parameters->depth = page.Type() == PixelType::LineArt ? 1 : 8;
    return SANE_STATUS_GOOD;
}

PATTERN_EXPORT SANE_Status sane_pattern_start(SANE_Handle handle)
{
    Device* device = Open(handle);
    if (device == nullptr)
        return SANE_STATUS_INVAL;
    if (device->scanning)
        return SANE_STATUS_DEVICE_BUSY;
    device->scanning = true;
    device->cancelled = false;
    device->nextRow = 0;
    device->row.clear();
    device->rowSent = 0;
    return SANE_STATUS_GOOD;
}

PATTERN_EXPORT SANE_Status sane_pattern_read(SANE_Handle handle, SANE_Byte* data, SANE_Int size, SANE_Int* length)
{
    *length = 0;
    Device* device = Open(handle);
    if (device == nullptr || data == nullptr || size < 0)
        return SANE_STATUS_INVAL;
    if (device->cancelled)
        return SANE_STATUS_CANCELLED;
    if (!device->scanning)
        return SANE_STATUS_INVAL;
    SANE_Int given = 0;
    while (given < size) {
        if (device->rowSent == device->row.size()) {
            if (device->nextRow == device->page.Height())
                break;
            try {
                MakeRow(*device, device->nextRow++);
            } catch (const std::bad_alloc&) {
                return SANE_STATUS_NO_MEM;
            }
        }
        const std::size_t part = std::min<std::size_t>(device->row.size() - device->rowSent, size - given);
        std::memcpy(data + given, device->row.data() + device->rowSent, part);
        device->rowSent += part;
        given += static_cast<SANE_Int>(part);
    }
    if (given == 0) {
        device->scanning = false;
        return SANE_STATUS_EOF;
    }
    *length = given;
    return SANE_STATUS_GOOD;
}

PATTERN_EXPORT void sane_pattern_cancel(SANE_Handle handle)
{
    Device* device = Open(handle);
    if (device != nullptr && device->scanning) {
        device->scanning = false;
        device->cancelled = true;  // until the next sane_start
    }
}

PATTERN_EXPORT SANE_Status sane_pattern_set_io_mode(SANE_Handle handle, SANE_Bool nonBlocking)
{
    (void)nonBlocking;
    // Reads never wait, so either way is this device's way.
    return Open(handle) != nullptr ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
}

PATTERN_EXPORT SANE_Status sane_pattern_get_select_fd(SANE_Handle handle, SANE_Int* fd)
{
    (void)handle;
    (void)fd;
    return SANE_STATUS_UNSUPPORTED;
}

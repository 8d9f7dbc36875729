#include "Acquisition.h"

#include <sane/saneopts.h>

#include <chrono>
#include <vector>

#include "Errors.h"
#include "Frame.h"
#include "Sane.h"

namespace scanlib {

namespace {

// A scanner that sends nothing for this long in the middle of a frame has
// stopped. Scanners warm up in sane_start, not between the lines of a page.
constexpr auto kStallLimit = std::chrono::seconds(20);

// Three-pass scanners send one frame per colour; no device sends more.
constexpr int kMaxFrames = 3;

// Resolution is assumed to be this when a device does not tell (one pixel is
// then one point on the page).
constexpr double kUnknownDpi = 72.0;

constexpr std::size_t kReadSize = 1 << 20;

std::optional<double> Number(const std::optional<sane::OptionValue>& value)
{
    if (!value || value->words.empty())
        return std::nullopt;
    if (value->type == SANE_TYPE_FIXED)
        return SANE_UNFIX(value->words.front());
    if (value->type == SANE_TYPE_INT)
        return static_cast<double>(value->words.front());
    return std::nullopt;
}

void ReadResolution(const sane::Device& device, ScannedPage& page)
{
    const std::optional<double> both = Number(device.Option(SANE_NAME_SCAN_RESOLUTION));
    const std::optional<double> x = Number(device.Option(SANE_NAME_SCAN_X_RESOLUTION));
    const std::optional<double> y = Number(device.Option(SANE_NAME_SCAN_Y_RESOLUTION));
    page.xDpi = x.value_or(both.value_or(kUnknownDpi));
    page.yDpi = y.value_or(both.value_or(page.xDpi));
    if (page.xDpi <= 0 || page.yDpi <= 0)
        throw ImageError("Scanner " + device.name() + " reports an impossible resolution.");
}

std::string ModeName(const sane::Device& device, Colour colour)
{
    const std::optional<sane::OptionValue> mode = device.Option(SANE_NAME_SCAN_MODE);
    if (mode && mode->type == SANE_TYPE_STRING && !mode->text.empty())
        return mode->text;
    switch (colour) {
    case Colour::LineArt:
        return "Lineart";
    case Colour::Gray:
        return "Gray";
    default:
        return "Color";
    }
}

// Reads the current frame to its end into the assembler. Each read waits at
// most kStallLimit; a scanner silent for that long has stopped, and the scan
// is cancelled.
void ReadFrame(sane::Scan& scan, FrameAssembler& assembler, LargeBuffer& buffer)
{
    const auto deadline = [] { return std::chrono::steady_clock::now() + kStallLimit; };
    while (const std::optional<std::size_t> got = scan.Read(buffer.data(), buffer.size(), deadline()))
        assembler.Add(buffer.data(), *got);
    assembler.EndFrame();
}

}  // namespace

ScannedPage AcquirePage(const std::optional<std::string>& deviceName)
{
    const sane::LibraryHold hold;
    const sane::Session session;
    const sane::Device device(deviceName ? *deviceName : session.FirstLocalDevice());

    ScannedPage page;
    page.device = device.name();
    ReadResolution(device, page);

    // The buffer outlives the scan's reads, which may still write into it
    // while the scan is cancelled.
    LargeBuffer buffer(kReadSize);
    sane::Scan scan(device);
    FrameAssembler assembler(device.name());
    for (int frame = 0;; ++frame) {
        if (frame == kMaxFrames)
            throw ImageError("Scanner " + device.name() + " sent more frames than a page has.");
        const SANE_Parameters parameters = scan.StartFrame();
        // A frame this library cannot store is not read at all: the scan is
        // cancelled once the backend's reader has settled.
        assembler.BeginFrame(parameters);
        ReadFrame(scan, assembler, buffer);
        if (parameters.last_frame)
            break;
    }
    page.image = assembler.Finish();
    page.mode = ModeName(device, page.image.colour);
    return page;
}

}  // namespace scanlib

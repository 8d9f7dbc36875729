#include "Acquisition.h"

#include <sane/saneopts.h>

#include <chrono>
#include <vector>

#include "Errors.h"
#include "Sane.h"

namespace scanlib {

namespace {

// A scanner that keeps answering with no data for this long has stopped.
constexpr auto kStallLimit = std::chrono::seconds(30);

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

// Reads the current frame to its end, into the assembler or, without one, into
// nothing. A frame is never abandoned half-read, since cancelling a running
// scan can deadlock inside libsane.
void ReadFrame(sane::Scan& scan, FrameAssembler* assembler, std::vector<std::uint8_t>& buffer,
               const std::string& device)
{
    auto lastData = std::chrono::steady_clock::now();
    while (const std::optional<std::size_t> got = scan.Read(buffer.data(), buffer.size())) {
        if (*got > 0) {
            if (assembler != nullptr)
                assembler->Add(buffer.data(), *got);
            lastData = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastData > kStallLimit) {
            throw ScanError("Scanner " + device + " stopped sending data.");
        }
    }
    if (assembler != nullptr)
        assembler->EndFrame();
}

void BeginFrame(sane::Scan& scan, FrameAssembler& assembler, const SANE_Parameters& parameters,
                std::vector<std::uint8_t>& buffer, const std::string& device)
{
    try {
        assembler.BeginFrame(parameters);
    } catch (const ImageError&) {
        ReadFrame(scan, nullptr, buffer, device);
        throw;
    }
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

    sane::Scan scan(device);
    FrameAssembler assembler;
    std::vector<std::uint8_t> buffer(kReadSize);
    for (int frame = 0;; ++frame) {
        if (frame == kMaxFrames)
            throw ImageError("Scanner " + device.name() + " sent more frames than a page has.");
        const SANE_Parameters parameters = scan.StartFrame();
        BeginFrame(scan, assembler, parameters, buffer, device.name());
        ReadFrame(scan, &assembler, buffer, device.name());
        if (parameters.last_frame)
            break;
    }
    page.image = assembler.Finish();
    page.mode = ModeName(device, page.image.colour);
    return page;
}

}  // namespace scanlib

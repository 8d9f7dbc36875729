#include "Frame.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Errors.h"

namespace scanlib {

namespace {

int ChannelCount(SANE_Frame format)
{
    return format == SANE_FRAME_RGB ? 3 : 1;
}

bool IsSingleColourChannel(SANE_Frame format)
{
    return format == SANE_FRAME_RED || format == SANE_FRAME_GREEN || format == SANE_FRAME_BLUE;
}

// Where a single-channel frame's samples go in an RGB pixel.
int ChannelIndex(SANE_Frame format)
{
    return format == SANE_FRAME_RED ? 0 : format == SANE_FRAME_GREEN ? 1 : 2;
}

// Sample `index` of a SANE line: 0 or 255 at depth 1 (a set bit is full
// intensity; grey line art, where a set bit is ink, does not come here), the
// byte at depth 8, the machine-order word at depth 16.
std::uint16_t Sample(const std::uint8_t* raw, int depth, std::size_t index)
{
    switch (depth) {
    case 1:
        return (raw[index / 8] >> (7 - index % 8)) & 1 ? 0xFF : 0x00;
    case 8:
        return raw[index];
    default: {
        std::uint16_t value;
        std::memcpy(&value, raw + 2 * index, sizeof value);
        return value;
    }
    }
}

// Stores sample `index` of a row at the image's depth, 16 bits high byte first.
void Store(std::uint8_t* row, int depth, std::size_t index, std::uint16_t value)
{
    if (depth == 16) {
        row[2 * index] = static_cast<std::uint8_t>(value >> 8);
        row[2 * index + 1] = static_cast<std::uint8_t>(value);
    } else {
        row[index] = static_cast<std::uint8_t>(value);
    }
}

// SANE's line art has a set bit for ink; the PDF's one-bit grey has 0 for
// black. The bits past the last pixel are paper.
void ConvertLineArt(const std::uint8_t* raw, int width, std::uint8_t* row, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(~raw[i]);
    if (width % 8 != 0)
        row[bytes - 1] = static_cast<std::uint8_t>(row[bytes - 1] | (0xFFU >> (width % 8)));
}

std::size_t MinimumBytesPerLine(const SANE_Parameters& frame)
{
    const auto samples = static_cast<std::size_t>(frame.pixels_per_line) * ChannelCount(frame.format);
    return (samples * static_cast<std::size_t>(frame.depth) + 7) / 8;
}

// The frame's format as the number the backend stored. Backends of later SANE
// versions send formats that SANE_Frame has no name for, and reading such a
// value through the enum type is undefined.
int FormatCode(const SANE_Parameters& frame)
{
    int code = 0;
    static_assert(sizeof code == sizeof frame.format);
    std::memcpy(&code, &frame.format, sizeof code);
    return code;
}

Colour ColourOf(const SANE_Parameters& frame)
{
    if (frame.format != SANE_FRAME_GRAY)
        return Colour::Color;
    return frame.depth == 1 ? Colour::LineArt : Colour::Gray;
}

}  // namespace

void FrameAssembler::CheckReadable(const SANE_Parameters& frame) const
{
    const int format = FormatCode(frame);
    if (format < SANE_FRAME_GRAY || format > SANE_FRAME_BLUE)
        throw ImageError("Scanner " + device_ + " sends images in an unknown format (" + std::to_string(format) +
                         "), which this library cannot store.");
    if (frame.depth != 1 && frame.depth != 8 && frame.depth != 16)
        throw ImageError("Scanner " + device_ + " sends " + std::to_string(frame.depth) +
                         "-bit samples, which this library cannot store.");
    if (frame.pixels_per_line <= 0 || frame.bytes_per_line <= 0 ||
        static_cast<std::size_t>(frame.bytes_per_line) < MinimumBytesPerLine(frame))
        throw ImageError("Scanner " + device_ + " sends an image with an impossible line size.");
}

void FrameAssembler::BeginFrame(const SANE_Parameters& parameters)
{
    CheckReadable(parameters);
    if (frames_ == 0) {
        image_.colour = ColourOf(parameters);
        image_.width = parameters.pixels_per_line;
        image_.depth = image_.colour == Colour::LineArt ? 1 : parameters.depth == 16 ? 16 : 8;
        image_.bytesPerRow = (static_cast<std::size_t>(image_.width) * image_.channels() * image_.depth + 7) / 8;
        if (parameters.lines > 0)
            image_.samples.resize(static_cast<std::size_t>(parameters.lines) * image_.bytesPerRow);
    } else if (parameters.pixels_per_line != image_.width || parameters.depth != frame_.depth ||
               !IsSingleColourChannel(parameters.format) || !IsSingleColourChannel(frame_.format)) {
        throw ImageError("Scanner " + device_ + " sends frames that do not make up one page.");
    }
    ++frames_;
    frame_ = parameters;
    line_ = 0;
    pending_.clear();
    pending_.reserve(static_cast<std::size_t>(parameters.bytes_per_line));
}

void FrameAssembler::Add(const std::uint8_t* data, std::size_t size)
{
    const auto lineBytes = static_cast<std::size_t>(frame_.bytes_per_line);
    if (!pending_.empty()) {
        const std::size_t take = std::min(size, lineBytes - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        if (pending_.size() < lineBytes)
            return;
        ConvertLine(pending_.data());
        pending_.clear();
    }
    for (; size >= lineBytes; data += lineBytes, size -= lineBytes)
        ConvertLine(data);
    pending_.assign(data, data + size);
}

void FrameAssembler::EndFrame()
{
    pending_.clear();
}

Image FrameAssembler::Finish()
{
    if (image_.height == 0)
        throw ImageError("Scanner " + device_ + " sent no image.");
    image_.samples.resize(static_cast<std::size_t>(image_.height) * image_.bytesPerRow);
    return std::move(image_);
}

std::uint8_t* FrameAssembler::NextRow()
{
    const std::size_t end = static_cast<std::size_t>(line_ + 1) * image_.bytesPerRow;
    if (image_.samples.size() < end)
        image_.samples.resize(end);
    std::uint8_t* row = image_.Row(line_++);
    // A three-pass scan fills in one channel a frame; the others start dark.
    if (frames_ == 1 && IsSingleColourChannel(frame_.format))
        std::memset(row, 0, image_.bytesPerRow);
    if (line_ > image_.height) {
        // A line the first frames never reached starts dark as well.
        if (frames_ > 1)
            std::memset(row, 0, image_.bytesPerRow);
        image_.height = line_;
    }
    return row;
}

void FrameAssembler::ConvertLine(const std::uint8_t* raw)
{
    // A device that announced its height sends no more lines than that.
    if (frame_.lines > 0 && line_ >= frame_.lines)
        return;
    std::uint8_t* row = NextRow();
    const auto width = static_cast<std::size_t>(image_.width);
    const int depth = frame_.depth;

    if (image_.colour == Colour::LineArt) {
        ConvertLineArt(raw, image_.width, row, image_.bytesPerRow);
    } else if (depth == 8 && !IsSingleColourChannel(frame_.format)) {
        std::memcpy(row, raw, image_.bytesPerRow);  // grey or RGB, byte for byte
    } else if (!IsSingleColourChannel(frame_.format)) {
        const std::size_t samples = width * ChannelCount(frame_.format);
        for (std::size_t i = 0; i < samples; ++i)
            Store(row, image_.depth, i, Sample(raw, depth, i));
    } else {
        const auto channel = static_cast<std::size_t>(ChannelIndex(frame_.format));
        for (std::size_t x = 0; x < width; ++x)
            Store(row, image_.depth, 3 * x + channel, Sample(raw, depth, x));
    }
}

}  // namespace scanlib

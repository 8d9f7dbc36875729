#include "Frame.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "Errors.h"

namespace scanlib {

namespace {

// The bits of the channel a single-channel frame carries.
std::uint32_t ChannelMask(SANE_Frame format)
{
    switch (format) {
    case SANE_FRAME_RED:
        return 0xFF0000;
    case SANE_FRAME_GREEN:
        return 0x00FF00;
    case SANE_FRAME_BLUE:
        return 0x0000FF;
    default:  // grey: every channel
        return 0xFFFFFF;
    }
}

int ChannelCount(SANE_Frame format)
{
    return format == SANE_FRAME_RGB ? 3 : 1;
}

bool IsSingleColourChannel(SANE_Frame format)
{
    return format == SANE_FRAME_RED || format == SANE_FRAME_GREEN || format == SANE_FRAME_BLUE;
}

// Sample `index` of a line, scaled to 8 bits; a set bit at depth 1 is full
// intensity. Grey line art, where a set bit is ink, does not come here.
std::uint32_t Sample(const std::uint8_t* raw, int depth, std::size_t index)
{
    switch (depth) {
    case 1:
        return (raw[index / 8] >> (7 - index % 8)) & 1 ? 0xFF : 0x00;
    case 8:
        return raw[index];
    default: {  // 16, in the machine's byte order
        std::uint16_t value;
        std::memcpy(&value, raw + 2 * index, sizeof value);
        return value >> 8;
    }
    }
}

// SANE packs line art with the leftmost pixel in a byte's top bit. Cairo's A1
// words hold the leftmost pixel in their lowest bit on a little-endian machine
// and in their top bit on a big-endian one, so there each byte is mirrored.
constexpr std::array<std::uint8_t, 256> kMirrored = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned mirrored = 0;
        for (int bit = 0; bit < 8; ++bit)
            mirrored |= ((value >> bit) & 1U) << (7 - bit);
        table[value] = static_cast<std::uint8_t>(mirrored);
    }
    return table;
}();

void ConvertLineArt(const std::uint8_t* raw, int width, std::uint32_t* row, int words)
{
    auto* out = reinterpret_cast<unsigned char*>(row);
    const auto bytes = static_cast<std::size_t>((width + 7) / 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = kMirrored[raw[i]];
#else
    std::memcpy(out, raw, bytes);
#endif
    std::memset(out + bytes, 0, static_cast<std::size_t>(words) * sizeof(std::uint32_t) - bytes);
    // The bits past the last pixel in its byte are no ink.
    if (width % 8 != 0) {
        const unsigned kept = (1U << (width % 8)) - 1;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        out[bytes - 1] = static_cast<std::uint8_t>(out[bytes - 1] & kept);
#else
        out[bytes - 1] = static_cast<std::uint8_t>(out[bytes - 1] & (kept << (8 - width % 8)));
#endif
    }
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

void CheckReadable(const SANE_Parameters& frame)
{
    const int format = FormatCode(frame);
    if (format < SANE_FRAME_GRAY || format > SANE_FRAME_BLUE)
        throw ImageError("The scanner sent an image in an unknown format (" + std::to_string(format) + ").");
    if (frame.depth != 1 && frame.depth != 8 && frame.depth != 16)
        throw ImageError("The scanner sent " + std::to_string(frame.depth)
                         + " bits per sample; only 1, 8 and 16 can be read.");
    if (frame.pixels_per_line <= 0 || frame.bytes_per_line <= 0
        || static_cast<std::size_t>(frame.bytes_per_line) < MinimumBytesPerLine(frame))
        throw ImageError("The scanner sent an image with an impossible line size.");
}

Colour ColourOf(const SANE_Parameters& frame)
{
    if (frame.format != SANE_FRAME_GRAY)
        return Colour::Color;
    return frame.depth == 1 ? Colour::LineArt : Colour::Gray;
}

}  // namespace

void FrameAssembler::BeginFrame(const SANE_Parameters& parameters)
{
    CheckReadable(parameters);
    if (frames_ == 0) {
        image_.colour = ColourOf(parameters);
        image_.width = parameters.pixels_per_line;
        image_.wordsPerRow = image_.colour == Colour::LineArt ? (image_.width + 31) / 32 : image_.width;
        if (parameters.lines > 0)
            image_.words.resize(static_cast<std::size_t>(parameters.lines) * image_.wordsPerRow);
    } else if (parameters.pixels_per_line != image_.width || !IsSingleColourChannel(parameters.format)
               || !IsSingleColourChannel(frame_.format)) {
        throw ImageError("The scanner sent frames that do not make up one page.");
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
        throw ImageError("The scanner sent no image.");
    image_.words.resize(static_cast<std::size_t>(image_.height) * image_.wordsPerRow);
    return std::move(image_);
}

std::uint32_t* FrameAssembler::NextRow()
{
    const std::size_t end = static_cast<std::size_t>(line_ + 1) * image_.wordsPerRow;
    if (image_.words.size() < end) {
        const std::size_t begin = image_.words.size();
        image_.words.resize(end);
        // A later frame only fills in its channel; the others start dark.
        if (frames_ > 1)
            std::fill(image_.words.begin() + static_cast<std::ptrdiff_t>(begin), image_.words.end(), 0U);
    }
    std::uint32_t* row = image_.Row(line_++);
    image_.height = std::max(image_.height, line_);
    return row;
}

void FrameAssembler::ConvertLine(const std::uint8_t* raw)
{
    // A device that announced its height sends no more lines than that.
    if (frame_.lines > 0 && line_ >= frame_.lines)
        return;
    std::uint32_t* row = NextRow();
    const int width = image_.width;
    const int depth = frame_.depth;

    if (image_.colour == Colour::LineArt) {
        ConvertLineArt(raw, width, row, image_.wordsPerRow);
    } else if (frame_.format == SANE_FRAME_RGB && depth == 8) {
        for (int x = 0; x < width; ++x, raw += 3)
            row[x] = std::uint32_t{raw[0]} << 16 | std::uint32_t{raw[1]} << 8 | raw[2];
    } else if (frame_.format == SANE_FRAME_RGB) {
        for (int x = 0; x < width; ++x) {
            const std::size_t first = static_cast<std::size_t>(x) * 3;
            row[x] = Sample(raw, depth, first) << 16 | Sample(raw, depth, first + 1) << 8
                     | Sample(raw, depth, first + 2);
        }
    } else if (frames_ == 1) {
        // Grey, or the first channel of a three-pass scan: the whole pixel.
        const std::uint32_t mask = ChannelMask(frame_.format);
        for (int x = 0; x < width; ++x)
            row[x] = Sample(raw, depth, static_cast<std::size_t>(x)) * 0x010101 & mask;
    } else {
        const std::uint32_t mask = ChannelMask(frame_.format);
        for (int x = 0; x < width; ++x)
            row[x] = (row[x] & ~mask) | (Sample(raw, depth, static_cast<std::size_t>(x)) * 0x010101 & mask);
    }
}

}  // namespace scanlib

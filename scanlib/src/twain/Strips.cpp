#include "Strips.h"

#include <algorithm>
#include <cstdint>

#include "LargeBuffer.h"
#include "TwainErrors.h"

namespace scanlib::twain {

namespace {

// A strip's buffer when the source has no preference: enough for a few
// hundred rows of an A4 page in colour, little next to the page itself.
constexpr std::size_t kUsualStrip = std::size_t{1} << 20;
// A preference above this is taken as this: the point of strips is not to
// hold the page twice.
constexpr std::size_t kLargestStrip = std::size_t{8} << 20;
// Strips with no rows, one after the other, that a source may send before it
// counts as stuck.
constexpr int kEmptyStripsAllowed = 100;

std::size_t StripSize(const TW_SETUPMEMXFER& setup, std::size_t rowBytes)
{
    const bool preferred = setup.Preferred != 0 && setup.Preferred != TWON_DONTCARE32;
    std::size_t size = std::min<std::size_t>(preferred ? setup.Preferred : kUsualStrip, kLargestStrip);
    if (setup.MaxBufSize != 0 && setup.MaxBufSize != TWON_DONTCARE32)
        size = std::min<std::size_t>(size, setup.MaxBufSize);
    // At least one row, padded as a source may pad it.
    return std::max({size, std::size_t{setup.MinBufSize}, (rowBytes + 3) / 4 * 4});
}

Image EmptyImage(const PageFormat& format)
{
    Image image;
    image.colour = format.colour;
    image.depth = format.depth;
    image.width = format.width;
    image.height = format.height;
    image.bytesPerRow = format.BytesOf(static_cast<std::size_t>(format.width));
    image.samples = LargeBuffer(image.bytesPerRow * static_cast<std::size_t>(format.height));
    return image;
}

std::uint8_t Reversed(std::uint8_t byte)
{
    byte = static_cast<std::uint8_t>((byte & 0xf0) >> 4 | (byte & 0x0f) << 4);
    byte = static_cast<std::uint8_t>((byte & 0xcc) >> 2 | (byte & 0x33) << 2);
    return static_cast<std::uint8_t>((byte & 0xaa) >> 1 | (byte & 0x55) << 1);
}

// Turns `count` bytes of a row as the source sent them into the image's form, in place.
void Convert(const PageFormat& format, std::uint8_t* bytes, std::size_t count)
{
    const bool invert = format.zeroIsLight && format.colour != Colour::Color;
    if (format.depth == 16) {
        for (std::size_t i = 0; i + 1 < count; i += 2) {
            std::swap(bytes[i], bytes[i + 1]);
            if (invert) {
                bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
                bytes[i + 1] = static_cast<std::uint8_t>(~bytes[i + 1]);
            }
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (format.lowBitFirst && format.depth == 1)
            bytes[i] = Reversed(bytes[i]);
        if (invert)
            bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
    }
}

// The rows of one strip, as the source described them.
class Strip {
public:
    Strip(const TW_IMAGEMEMXFER& strip, const PageFormat& format, std::size_t bufferSize)
        : strip_(strip), format_(format), bufferSize_(bufferSize)
    {}

    // Whether the strip lies inside the page and its buffer.
    bool Fits() const
    {
        if (strip_.Rows == 0)
            return true;
        const std::uint64_t rowBytes = format_.BytesOf(strip_.Columns);
        const std::uint64_t extent = std::uint64_t{strip_.BytesPerRow} * (strip_.Rows - 1) + rowBytes;
        return strip_.Compression == TWCP_NONE && strip_.Columns > 0 &&
               std::uint64_t{strip_.XOffset} + strip_.Columns <= static_cast<std::uint64_t>(format_.width) &&
               std::uint64_t{strip_.YOffset} + strip_.Rows <= static_cast<std::uint64_t>(format_.height) &&
               strip_.BytesPerRow >= rowBytes && extent <= bufferSize_ && extent <= strip_.BytesWritten &&
               (format_.depth != 1 || strip_.XOffset % 8 == 0);
    }

    // Copies the rows into the image, each in the image's form; returns the pixels copied.
    std::uint64_t CopyInto(const std::uint8_t* buffer, Image& image) const
    {
        const std::size_t offset = format_.BytesOf(strip_.XOffset);
        const std::size_t count = format_.BytesOf(strip_.Columns);
        const bool rowEnd = strip_.XOffset + strip_.Columns == static_cast<TW_UINT32>(format_.width);
        for (TW_UINT32 row = 0; row < strip_.Rows; ++row) {
            std::uint8_t* to = image.Row(static_cast<int>(strip_.YOffset + row)) + offset;
            std::copy_n(buffer + std::size_t{strip_.BytesPerRow} * row, count, to);
            Convert(format_, to, count);
            if (rowEnd)
                ClearPadding(to + count - 1);
        }
        return std::uint64_t{strip_.Rows} * strip_.Columns;
    }

private:
    // The bits of a line-art row's last byte that lie past its last pixel.
    void ClearPadding(std::uint8_t* last) const
    {
        const int used = format_.depth == 1 ? format_.width % 8 : 0;
        if (used != 0)
            *last = static_cast<std::uint8_t>(*last & (0xff << (8 - used)));
    }

    const TW_IMAGEMEMXFER& strip_;
    const PageFormat& format_;
    std::size_t bufferSize_;
};

TW_IMAGEMEMXFER EmptyRequest(LargeBuffer& buffer)
{
    TW_IMAGEMEMXFER request{};
    request.Compression = TWON_DONTCARE16;
    request.BytesPerRow = request.Columns = request.Rows = TWON_DONTCARE32;
    request.XOffset = request.YOffset = request.BytesWritten = TWON_DONTCARE32;
    request.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    request.Memory.Length = static_cast<TW_UINT32>(buffer.size());
    request.Memory.TheMem = buffer.data();
    return request;
}

}  // namespace

Image TransferByMemory(OpenSource& source, const PageFormat& format)
{
    const std::string& device = source.Name();
    TW_SETUPMEMXFER setup{};
    const Answer sizes = source.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
    if (sizes.rc != TWRC_SUCCESS)
        throw SourceError(device, "did not say how it hands over its page", sizes.condition);

    Image image = EmptyImage(format);
    LargeBuffer buffer(StripSize(setup, image.bytesPerRow));
    const std::uint64_t pagePixels = std::uint64_t(format.width) * format.height;
    std::uint64_t pixels = 0;
    for (int empty = 0;;) {
        TW_IMAGEMEMXFER strip = EmptyRequest(buffer);
        const Answer answer = source.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
        if (answer.rc == TWRC_CANCEL)
            throw CancelledError("Scanner " + device + ": the scan was cancelled.");
        if (answer.rc != TWRC_SUCCESS && answer.rc != TWRC_XFERDONE) {
            const TW_UINT16 condition = answer.rc == TWRC_FAILURE ? answer.condition : TWCC_BUMMER;
            throw TransferError(device, "stopped while sending the page", condition);
        }
        const Strip rows(strip, format, buffer.size());
        if (!rows.Fits())
            throw ImageError("Scanner " + device + " sent rows outside the page it described.");
        pixels += rows.CopyInto(buffer.data(), image);
        empty = strip.Rows == 0 ? empty + 1 : 0;
        if (answer.rc == TWRC_XFERDONE)
            break;
        if (empty > kEmptyStripsAllowed)
            throw ImageError("Scanner " + device + " stopped sending rows in the middle of the page.");
    }
    if (pixels != pagePixels)
        throw ImageError("Scanner " + device + " sent a page of another size than the one it described.");
    return image;
}

}  // namespace scanlib::twain

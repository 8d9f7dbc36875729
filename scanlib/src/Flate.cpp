// The lossless stream: each row prefixed with the PNG filter chosen for it,
// then deflated by zlib, as a PDF reads an image under /Predictor 15.
//
// The filter is chosen row by row as PNG encoders commonly do: of None, Sub,
// Up, Average and Paeth, the one whose output bytes, read as signed, add up
// to the least in absolute value. One-bit rows stay unfiltered: their bytes
// are not samples, and filtering them only costs time.

#include <zlib.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "Encoding.h"
#include "Errors.h"
#include "PageMemory.h"

namespace scanlib {

namespace {

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4, kFilters = 5 };

std::uint8_t Paeth(int left, int above, int upperLeft)
{
    const int toLeft = std::abs(above - upperLeft);
    const int toAbove = std::abs(left - upperLeft);
    const int toUpperLeft = std::abs(left + above - 2 * upperLeft);
    if (toLeft <= toAbove && toLeft <= toUpperLeft)
        return static_cast<std::uint8_t>(left);
    return static_cast<std::uint8_t>(toAbove <= toUpperLeft ? above : upperLeft);
}

// The byte that the filter predicts for the byte at `i` of a row, from the
// bytes before it in the row (`row`) and in the row above (`above`, zeros for
// the first row). `step` is the bytes of one pixel, at least one.
template <Filter kFilter>
int Predicted(const std::uint8_t* row, const std::uint8_t* above, std::size_t i, std::size_t step)
{
    const int left = i >= step ? row[i - step] : 0;
    const int up = above[i];
    if constexpr (kFilter == kSub)
        return left;
    else if constexpr (kFilter == kUp)
        return up;
    else if constexpr (kFilter == kAverage)
        return (left + up) / 2;
    else if constexpr (kFilter == kPaeth)
        return Paeth(left, up, i >= step ? above[i - step] : 0);
    else
        return 0;
}

// Writes the row filtered to `out`, the filter's byte first, and returns the
// sum of the filtered bytes' magnitudes, read as signed bytes; stops early,
// with a sum above `enough`, once the sum passes it.
template <Filter kFilter>
unsigned long Filtered(const std::uint8_t* row, const std::uint8_t* above, std::size_t length, std::size_t step,
                       unsigned long enough, std::uint8_t* out)
{
    out[0] = kFilter;
    unsigned long sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto value = static_cast<std::uint8_t>(row[i] - Predicted<kFilter>(row, above, i, step));
        out[1 + i] = value;
        sum += static_cast<unsigned long>(std::abs(static_cast<int>(static_cast<std::int8_t>(value))));
        if (sum > enough)
            return sum;
    }
    return sum;
}

using FilterFunction = unsigned long (*)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t,
                                         unsigned long, std::uint8_t*);
constexpr FilterFunction kFilterFunctions[kFilters] = {Filtered<kNone>, Filtered<kSub>, Filtered<kUp>,
                                                       Filtered<kAverage>, Filtered<kPaeth>};

// zlib's memory from PageMemory, like the page's own buffers: its state of
// some 270 kB would otherwise settle in the heap. Each block carries its size
// in front of it.
constexpr std::size_t kBlockHeader = 16;

voidpf MapForZlib(voidpf, uInt items, uInt size)
{
    const std::size_t bytes = static_cast<std::size_t>(items) * size + kBlockHeader;
    void* block = MapPages(bytes);
    if (block == nullptr)
        return Z_NULL;
    *static_cast<std::size_t*>(block) = bytes;
    return static_cast<unsigned char*>(block) + kBlockHeader;
}

void UnmapForZlib(voidpf, voidpf data)
{
    if (data == Z_NULL)
        return;
    void* block = static_cast<unsigned char*>(data) - kBlockHeader;
    UnmapPages(block, *static_cast<std::size_t*>(block));
}

// One deflate stream, which collects its output in a LargeBuffer.
class Deflater {
public:
    explicit Deflater(int strategy)
    {
        stream_.zalloc = MapForZlib;
        stream_.zfree = UnmapForZlib;
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, strategy) != Z_OK)
            throw ScanError("The page could not be compressed: out of memory.");
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() { deflateEnd(&stream_); }

    void Add(const std::uint8_t* data, std::size_t size) { Run(data, size, Z_NO_FLUSH); }

    LargeBuffer Finish()
    {
        Run(nullptr, 0, Z_FINISH);
        return std::move(output_);
    }

private:
    void Run(const std::uint8_t* data, std::size_t size, int flush)
    {
        stream_.next_in = const_cast<Bytef*>(data);  // zlib only reads the input
        stream_.avail_in = static_cast<uInt>(size);
        int result = Z_OK;
        do {
            std::uint8_t chunk[16384];
            stream_.next_out = chunk;
            stream_.avail_out = sizeof chunk;
            result = deflate(&stream_, flush);
            if (result == Z_STREAM_ERROR)
                throw ScanError("The page could not be compressed: " +
                                std::string(stream_.msg != nullptr ? stream_.msg : "zlib failed") + ".");
            output_.insert(output_.end(), chunk, chunk + (sizeof chunk - stream_.avail_out));
        } while (stream_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }

    z_stream stream_{};
    LargeBuffer output_;
};

}  // namespace

LargeBuffer EncodeFlate(const Image& image)
{
    const std::size_t length = image.bytesPerRow;
    const bool filtered = image.depth >= 8;
    const std::size_t step = filtered ? static_cast<std::size_t>(image.channels() * image.depth / 8) : 1;
    Deflater deflater(filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY);
    // The rows each filter makes, and the row of zeros above the first, in
    // page memory as the page's own buffers are.
    std::array<LargeBuffer, kFilters> candidates;
    for (LargeBuffer& candidate : candidates)
        candidate.resize(length + 1);
    LargeBuffer zeros(length);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.Row(y);
        const std::uint8_t* above = y > 0 ? image.Row(y - 1) : zeros.data();
        int best = kNone;
        unsigned long bestSum = Filtered<kNone>(row, above, length, step, ULONG_MAX, candidates[kNone].data());
        for (int filter = kSub; filtered && filter < kFilters; ++filter) {
            const unsigned long sum =
                kFilterFunctions[filter](row, above, length, step, bestSum, candidates[filter].data());
            if (sum < bestSum) {
                best = filter;
                bestSum = sum;
            }
        }
        deflater.Add(candidates[best].data(), length + 1);
    }
    return deflater.Finish();
}

}  // namespace scanlib

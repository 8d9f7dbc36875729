// The Windows build's parts of the scanning library that do not scan: the
// page's lossless stream read back with zlib and PNG's own unfiltering, the
// JPEG file read back with the system's decoder, the text for the host in
// the ANSI code page, the device setting, and the PDF's file, which gets its
// name only when it is complete and never takes another file's.

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Encoding.h"
#include "Errors.h"
#include "FolderContents.h"
#include "LocaleText.h"
#include "OutputFile.h"
#include "Settings.h"

namespace {

using scanlib::Colour;
using scanlib::Image;

// The test page: bands of flat grey, of a gradient, of a checkerboard and of
// bytes that are nearly the mean of the byte a pixel to the left and the one
// above, so that each of PNG's filters is the best somewhere. `step` is the
// bytes of one pixel.
Image TestImage(Colour colour, int depth, int width, int height, std::size_t step)
{
    Image image;
    image.colour = colour;
    image.depth = depth;
    image.width = width;
    image.height = height;
    image.bytesPerRow = (static_cast<std::size_t>(width) * image.channels() * depth + 7) / 8;
    image.samples.resize(image.bytesPerRow * height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.Row(y);
        for (std::size_t i = 0; i < image.bytesPerRow; ++i) {
            const int x = static_cast<int>(i);
            int value = 0;
            switch ((y / 8) % 4) {
            case 0:
                value = 200;
                break;
            case 1:
                value = x * 3 + y;
                break;
            case 2:
                value = ((x / 6 + y / 4) % 2) * 255;
                break;
            default: {
                const int left = i >= step ? row[i - step] : y * 37;
                const int above = y > 0 ? image.Row(y - 1)[i] : x * 11;
                value = (left + above) / 2 + (x * y) % 3;
            }
            }
            row[i] = static_cast<std::uint8_t>(value);
        }
    }
    return image;
}

// Inflates the stream and undoes each row's PNG filter; notes in `used`
// which filters the rows have.
std::vector<std::uint8_t> Unfiltered(const scanlib::LargeBuffer& stream, std::size_t rowBytes, std::size_t step,
                                     int rows, std::set<int>& used)
{
    std::vector<std::uint8_t> raw((rowBytes + 1) * rows);
    uLongf size = static_cast<uLongf>(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    EXPECT_EQ(size, raw.size());
    std::vector<std::uint8_t> out(rowBytes * rows, 0);
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t filter = raw[(rowBytes + 1) * y];
        used.insert(filter);
        const std::uint8_t* in = &raw[(rowBytes + 1) * y + 1];
        std::uint8_t* row = &out[rowBytes * y];
        const std::uint8_t* above = y > 0 ? &out[rowBytes * (y - 1)] : nullptr;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= step ? row[i - step] : 0;
            const int b = above != nullptr ? above[i] : 0;
            const int c = above != nullptr && i >= step ? above[i - step] : 0;
            int predicted = 0;
            if (filter == 1)
                predicted = a;
            else if (filter == 2)
                predicted = b;
            else if (filter == 3)
                predicted = (a + b) / 2;
            else if (filter == 4) {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            } else
                EXPECT_EQ(filter, 0) << "row " << y;
            row[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
    }
    return out;
}

// The calling thread in a single-threaded apartment, as a button's handler is.
class ComApartment {
public:
    ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { CoUninitialize(); }
};

// A decoded JPEG file: its size, the system's pixel format and its pixels.
struct Decoded {
    UINT width = 0;
    UINT height = 0;
    WICPixelFormatGUID format{};
    std::vector<BYTE> pixels;
};

Decoded DecodeJpeg(const scanlib::LargeBuffer& file, UINT bytesPerPixel)
{
    Decoded decoded;
    IWICImagingFactory* factory = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    if (factory != nullptr && SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size()))) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame))) {
        frame->GetSize(&decoded.width, &decoded.height);
        frame->GetPixelFormat(&decoded.format);
        decoded.pixels.resize(static_cast<std::size_t>(decoded.width) * decoded.height * bytesPerPixel);
        EXPECT_EQ(frame->CopyPixels(nullptr, decoded.width * bytesPerPixel, static_cast<UINT>(decoded.pixels.size()),
                                    decoded.pixels.data()),
                  S_OK);
    }
    for (IUnknown* object : std::vector<IUnknown*>{frame, decoder, stream, factory})
        if (object != nullptr)
            object->Release();
    return decoded;
}

}  // namespace

struct FlateCase {
    Colour colour;
    int depth;
    std::size_t pixelBytes;  // PNG's step between a byte and the one it is predicted from
    std::set<int> filters;   // the filters the rows of the test page get
};

class FlateStream : public testing::TestWithParam<FlateCase> {};

// Every byte comes back through zlib and PNG's unfiltering.
TEST_P(FlateStream, ReadsBackExactly)
{
    const FlateCase& kind = GetParam();
    const Image image = TestImage(kind.colour, kind.depth, 301, 97, kind.pixelBytes);
    const scanlib::LargeBuffer stream = scanlib::EncodeFlate(image);
    std::set<int> used;
    const std::vector<std::uint8_t> back = Unfiltered(stream, image.bytesPerRow, kind.pixelBytes, image.height, used);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), image.samples.begin(), image.samples.end()));
    EXPECT_LT(stream.size(), image.samples.size() / 2) << "the stream is hardly compressed";
    EXPECT_EQ(used, kind.filters);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FlateStream,
                         // One-bit rows stay unfiltered; colour rows meet every filter on
                         // the test page, so that the read-back checks each, and grey
                         // ones Sub, Up and Average.
                         testing::Values(FlateCase{Colour::LineArt, 1, 1, {0}},
                                         FlateCase{Colour::Gray, 8, 1, {1, 2, 3}},
                                         FlateCase{Colour::Gray, 16, 2, {1, 2, 3}},
                                         FlateCase{Colour::Color, 8, 3, {0, 1, 2, 3, 4}},
                                         FlateCase{Colour::Color, 16, 6, {0, 1, 2, 3, 4}}),
                         [](const testing::TestParamInfo<FlateCase>& info) {
                             const char* kind = info.param.colour == Colour::LineArt ? "LineArt"
                                                : info.param.colour == Colour::Gray  ? "Gray"
                                                                                     : "Color";
                             return std::string(kind) + std::to_string(info.param.depth);
                         });

// The system's decoder reads the file back at the page's size, each colour in
// its place: a page red on its left half and blue on its right.
TEST(JpegFile, DecodesToThePageWithItsColoursInPlace)
{
    const ComApartment apartment;
    Image image = TestImage(Colour::Color, 8, 64, 48, 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            std::uint8_t* pixel = image.Row(y) + 3 * x;
            pixel[0] = x < 32 ? 220 : 20;
            pixel[1] = 30;
            pixel[2] = x < 32 ? 20 : 220;
        }
    const Decoded decoded = DecodeJpeg(scanlib::EncodeJpeg(image, scanlib::kJpegQuality), 3);
    ASSERT_EQ(decoded.width, 64u);
    ASSERT_EQ(decoded.height, 48u);
    ASSERT_TRUE(IsEqualGUID(decoded.format, GUID_WICPixelFormat24bppBGR));
    const BYTE* left = &decoded.pixels[(24 * 64 + 8) * 3];
    const BYTE* right = &decoded.pixels[(24 * 64 + 56) * 3];
    // Blue, green, red, as the decoder gives them.
    EXPECT_NEAR(left[2], 220, 12);
    EXPECT_NEAR(left[0], 20, 12);
    EXPECT_NEAR(right[2], 20, 12);
    EXPECT_NEAR(right[0], 220, 12);
}

TEST(JpegFile, KeepsAGreyPageGrey)
{
    const ComApartment apartment;
    const Image image = TestImage(Colour::Gray, 8, 40, 24, 1);
    const Decoded decoded = DecodeJpeg(scanlib::EncodeJpeg(image, scanlib::kJpegQuality), 1);
    ASSERT_EQ(decoded.width, 40u);
    ASSERT_EQ(decoded.height, 24u);
    EXPECT_TRUE(IsEqualGUID(decoded.format, GUID_WICPixelFormat8bppGray));
    // The flat band at the top stays its grey.
    EXPECT_NEAR(decoded.pixels[3 * 40 + 20], 200, 6);
}

// The host reads the text in the ANSI code page: 936 under a Chinese locale,
// 1252 under the others Wine maps to Western code pages.
TEST(HostText, IsInTheAnsiCodePage)
{
    const std::string text = scanlib::ToLocaleCodeset("saved as C:\\users\\\xE6\x9D\x8E\\scan.pdf");
    switch (GetACP()) {
    case 936:
        EXPECT_EQ(text, "saved as C:\\users\\\xC0\xEE\\scan.pdf");
        break;
    case 1252:
        EXPECT_EQ(text, "saved as C:\\users\\?\\scan.pdf");
        break;
    default:
        ADD_FAILURE() << "no expected text for code page " << GetACP();
    }
}

TEST(DeviceSetting, ComesTrimmedFromTheEnvironment)
{
    ASSERT_EQ(_wputenv(L"QUILMET_DEVICE=  Quilmet Test Source \t"), 0);
    EXPECT_EQ(scanlib::ConfiguredDevice(), std::optional<std::string>("Quilmet Test Source"));
    _wputenv(L"QUILMET_DEVICE=");
}

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder() : path_(fs::temp_directory_path() / ("scanlib-output-" + std::to_string(GetCurrentProcessId())))
    {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

using scantest::Contents;
using scantest::Names;

}  // namespace

TEST(PdfFile, AppearsUnderItsNameOnlyWhenCompleteAndNeverReplacesAFile)
{
    const ScratchFolder folder;
    {
        std::ofstream(folder.path() / "scan.pdf") << "an earlier scan";
    }
    scanlib::OutputFile file(folder.path());
    file.Write("%PDF-1.5 one", 12);
    ASSERT_EQ(Names(folder.path()).size(), 2u) << "the file being written is not in the folder";
    EXPECT_EQ(Names(folder.path())[0].rfind(".quilmet-", 0), 0u) << Names(folder.path())[0];
    const fs::path saved = file.Commit("scan");
    EXPECT_EQ(saved, folder.path() / "scan-2.pdf");
    EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"scan-2.pdf", "scan.pdf"}));
    EXPECT_EQ(Contents(folder.path() / "scan.pdf"), "an earlier scan");
    EXPECT_EQ(Contents(saved), "%PDF-1.5 one");
    EXPECT_EQ(GetFileAttributesW(saved.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST(PdfFile, LeavesNothingWhenNotCompleted)
{
    const ScratchFolder folder;
    {
        scanlib::OutputFile file(folder.path());
        file.Write("%PDF-1.5 cut short", 18);
    }
    EXPECT_TRUE(Names(folder.path()).empty());
}

TEST(PdfFile, InAMissingFolderSaysSo)
{
    const ScratchFolder folder;
    const fs::path missing = folder.path() / "gone";
    try {
        scanlib::OutputFile file(missing);
        FAIL() << "the file was created";
    } catch (const scanlib::OutputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The PDF cannot be created in " + missing.string() + ": the folder does not exist.");
    }
}

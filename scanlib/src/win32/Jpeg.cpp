// The JPEG encoder, Windows Imaging Component's: the system has it, so the
// library carries no JPEG library of its own on Windows.
//
// The rows go to the encoder a band at a time, colour ones turned into the
// blue-green-red order that its JPEG encoder takes, so that the page is never
// copied whole. WIC is COM: the calling thread joins a single-threaded
// apartment for the call unless it is in one already (a button's handler
// is), and leaves it again; a thread already in the multithreaded apartment
// stays there, which WIC accepts too.

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Encoding.h"
#include "Errors.h"

namespace scanlib {

namespace {

constexpr int kBandRows = 64;

// A COM interface pointer, released when this goes away.
template <typename T>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com()
    {
        if (pointer_ != nullptr)
            pointer_->Release();
    }
    T** out() { return &pointer_; }
    T* operator->() const { return pointer_; }
    T* get() const { return pointer_; }

private:
    T* pointer_ = nullptr;
};

// The calling thread in a COM apartment for the life of the object.
class Apartment {
public:
    Apartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    ~Apartment()
    {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }

    // False only when COM could not be used at all on this thread.
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

// Throws the encoder's failure unless `result` is a success.
void Check(HRESULT result, const char* step)
{
    if (SUCCEEDED(result))
        return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    throw ScanError(std::string("The page could not be compressed as JPEG: ") + step + " failed (" + code + ").");
}

void SetQuality(IPropertyBag2* options, int quality)
{
    PROPBAG2 name{};
    name.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = static_cast<float>(quality) / 100.0F;
    Check(options->Write(1, &name, &value), "setting the quality");
}

// Hands the rows to the frame a band at a time.
void WriteRows(IWICBitmapFrameEncode* frame, const Image& image)
{
    const bool colour = image.colour == Colour::Color;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * (colour ? 3 : 1);
    std::vector<BYTE> band(colour ? rowBytes * kBandRows : 0);
    for (int first = 0; first < image.height; first += kBandRows) {
        const int rows = std::min(kBandRows, image.height - first);
        if (!colour) {
            Check(frame->WritePixels(static_cast<UINT>(rows), static_cast<UINT>(image.bytesPerRow),
                                     static_cast<UINT>(image.bytesPerRow * rows), const_cast<BYTE*>(image.Row(first))),
                  "writing the rows");
            continue;
        }
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t* from = image.Row(first + y);
            BYTE* to = band.data() + static_cast<std::size_t>(y) * rowBytes;
            for (int x = 0; x < image.width; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        }
        Check(frame->WritePixels(static_cast<UINT>(rows), static_cast<UINT>(rowBytes),
                                 static_cast<UINT>(rowBytes * rows), band.data()),
              "writing the rows");
    }
}

// What the stream holds, from its start.
LargeBuffer StreamBytes(IStream* stream)
{
    STATSTG status{};
    Check(stream->Stat(&status, STATFLAG_NONAME), "reading the file's size");
    LargeBuffer bytes;
    bytes.resize(static_cast<std::size_t>(status.cbSize.QuadPart));
    const LARGE_INTEGER start{};
    Check(stream->Seek(start, STREAM_SEEK_SET, nullptr), "reading the file");
    ULONG read = 0;
    Check(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), "reading the file");
    bytes.resize(read);
    return bytes;
}

}  // namespace

LargeBuffer EncodeJpeg(const Image& image, int quality)
{
    const Apartment apartment;
    if (!apartment.usable())
        throw ScanError("The page could not be compressed as JPEG: COM is not available on this thread.");
    Com<IWICImagingFactory> factory;
    Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                           reinterpret_cast<void**>(factory.out())),
          "starting the imaging component");
    Com<IStream> stream;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()), "making the file");
    Com<IWICBitmapEncoder> encoder;
    Check(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.out()), "making the encoder");
    Check(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), "starting the encoder");
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    Check(encoder->CreateNewFrame(frame.out(), options.out()), "making the frame");
    SetQuality(options.get(), quality);
    Check(frame->Initialize(options.get()), "starting the frame");
    Check(frame->SetSize(static_cast<UINT>(image.width), static_cast<UINT>(image.height)), "setting the size");
    const WICPixelFormatGUID wanted =
        image.colour == Colour::Color ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat8bppGray;
    WICPixelFormatGUID format = wanted;
    Check(frame->SetPixelFormat(&format), "setting the pixel format");
    if (!IsEqualGUID(format, wanted))
        throw ScanError("The page could not be compressed as JPEG: the encoder does not take its pixel format.");
    WriteRows(frame.get(), image);
    Check(frame->Commit(), "finishing the frame");
    Check(encoder->Commit(), "finishing the file");
    return StreamBytes(stream.get());
}

}  // namespace scanlib

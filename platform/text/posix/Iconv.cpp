// The backend for systems whose C library names the codeset: the codeset is
// nl_langinfo(CODESET) of the calling thread's locale, and decoding is iconv's.

#include <iconv.h>
#include <langinfo.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "Backend.h"
#include "text/Utf8.h"

namespace text::backend {
namespace {

// The size of the buffer that iconv writes into. Output is moved from it into the
// result each time it fills, so memory use stays bounded for any input length.
constexpr std::size_t kChunkSize = 16 * 1024;

// Makes one iconv call that writes into a bounded buffer, and appends the output
// to `out`. Returns the errno of a failed call, or 0. iconv only writes whole
// characters, so each buffer's worth is checked on its own; the check guards
// against converters that emit code points above U+10FFFF or surrogates.
int RunIconv(iconv_t cd, char** inPtr, std::size_t* inLeft, std::string& out)
{
    std::array<char, kChunkSize> buffer;
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t rc = iconv(cd, inPtr, inLeft, &outPtr, &outLeft);
    const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
    AppendWellFormedUtf8(out, std::string_view(buffer.data(), buffer.size() - outLeft));
    return error;
}

// Converts as much of `in` as fits in one buffer, and drops the bytes used from
// the front of `in`.
int ConvertStep(iconv_t cd, std::string_view& in, std::string& out)
{
    char* inPtr = const_cast<char*>(in.data());  // iconv does not write the input
    std::size_t inLeft = in.size();
    const int error = RunIconv(cd, &inPtr, &inLeft, out);
    in.remove_prefix(in.size() - inLeft);
    return error;
}

// Owns a conversion descriptor from one codeset into UTF-8.
class IconvDecoder final : public Decoder {
public:
    explicit IconvDecoder(iconv_t handle) : handle_(handle) {}
    ~IconvDecoder() override { iconv_close(handle_); }
    IconvDecoder(const IconvDecoder&) = delete;
    IconvDecoder& operator=(const IconvDecoder&) = delete;

    // An invalid sequence (EILSEQ) stops decoding, and so does a sequence that
    // iconv calls cut off by the end of the text (EINVAL): glibc says so as soon
    // as fewer bytes are left than the lead byte asks for, without looking at
    // them, so the bytes after the lead byte may well be characters of their own
    // (GB18030 "\x81\x30\n" ends in "0\n"). Either way only the byte at the stop
    // is given up.
    Progress Decode(std::string_view in, std::string& out) override
    {
        std::string_view rest = in;
        for (;;) {
            const int error = ConvertStep(handle_, rest, out);
            if (error == 0 && rest.empty()) {
                return {in.size(), 0};
            }
            if (error != 0 && error != E2BIG) {
                return {in.size() - rest.size(), 1};
            }
        }
    }

    // Some decoders keep a character back to see whether a combining mark
    // follows, and give it up only here.
    void Flush(std::string& out) override { RunIconv(handle_, nullptr, nullptr, out); }

private:
    iconv_t handle_;
};

}  // namespace

std::string CurrentCodeset()
{
    return nl_langinfo(CODESET);
}

std::unique_ptr<Decoder> OpenDecoder(std::string_view codeset)
{
    const std::string name(codeset);
    const iconv_t handle = iconv_open("UTF-8", name.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) {
        return nullptr;
    }
    return std::make_unique<IconvDecoder>(handle);
}

}  // namespace text::backend

#include "LocaleText.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>

#include "text/AnsiText.h"
#include "text/Utf8.h"

namespace scanlib {

namespace {

// An iconv descriptor, closed when this goes away.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(::iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            ::iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

std::string AsciiOnly(std::string_view text)
{
    std::string ascii(text);
    for (char& c : ascii)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return ascii;
}

// Runs the conversion to its end, replacing what cannot be converted.
std::string Convert(const Converter& converter, std::string_view text)
{
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(text.data());  // iconv does not write the input
    std::size_t inLeft = text.size();
    while (true) {
        char* next = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = ::iconv(converter.get(), inLeft > 0 ? &in : nullptr, &inLeft, &next, &outLeft);
        out.append(buffer, next);
        if (result != static_cast<std::size_t>(-1)) {
            if (inLeft == 0 && in != nullptr) {
                in = nullptr;  // flush the converter's shift state next
                continue;
            }
            return out;
        }
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: a byte that is no UTF-8, or a cut-off sequence.
        out += '?';
        ++in;
        --inLeft;
    }
}

}  // namespace

std::string ToLocaleCodeset(std::string_view utf8)
{
    const char* codeset = ::nl_langinfo(CODESET);
    if (codeset == nullptr || *codeset == '\0')
        return AsciiOnly(utf8);
    // glibc's converter from UTF-8 lets code points above U+10FFFF through,
    // so UTF-8 is checked by the text piece instead, which marks each byte of
    // invalid UTF-8 as the converter does.
    if (text::IsUtf8Codeset(codeset)) {
        std::string out;
        text::AppendWellFormedUtf8(out, utf8, text::Mark::QuestionMarkPerByte);
        return out;
    }
    const std::string target = std::string(codeset) + "//TRANSLIT";
    const Converter converter(target.c_str(), "UTF-8");
    if (!converter.valid())
        return AsciiOnly(utf8);
    return Convert(converter, utf8);
}

}  // namespace scanlib

/*
 * Drives a backend's Decoder over its whole input, and reads text of an unknown codeset by keeping
 * only its ASCII bytes.
 */
#include "Decoder.h"

namespace text {

void DecodeAll(Decoder& decoder, std::string_view in, std::string& out)
{
    for (;;) {
        const Progress p = decoder.Decode(in, out);
        in.remove_prefix(p.decoded);
        // No invalid bytes means the decoder used up all the input.
        if (p.invalid == 0) {
            break;
        }
        // What the decoder holds back came before the sequence it stopped at.
        decoder.Flush(out);
        out.append(kReplacement);
        in.remove_prefix(p.invalid);
    }
    decoder.Flush(out);
}

void AppendAsciiOnly(std::string& out, std::string_view bytes)
{
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
            out.append(bytes.substr(runStart, i - runStart));
            out.append(kReplacement);
            // Each byte of 0x80 or more becomes one U+FFFD, and the ASCII run before it is copied
            // whole.
            runStart = i + 1;
        }
    }
    out.append(bytes.substr(runStart));
}

}  // namespace text

#pragma once
// The decoding that every backend shares. A backend supplies a Decoder for a
// codeset, which decodes until it meets a sequence it cannot read; DecodeAll
// turns that into decoding that never fails, replacing each such sequence with
// one U+FFFD and going on after it.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// U+FFFD REPLACEMENT CHARACTER, encoded in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How far one Decode call got: `decoded` bytes were decoded, and the `invalid`
// bytes after them form a sequence that cannot be read (invalid, or cut off by
// the end of the input). `invalid` is 0 only when all of the input was decoded.
struct Progress {
    std::size_t decoded;
    std::size_t invalid;
};

// Decodes one codeset into UTF-8. Made for one DecodeToUtf8 call, so it may
// keep state between its calls.
class Decoder {
public:
    virtual ~Decoder() = default;

    // Decodes `in` from its start into `out`, as well-formed UTF-8, until the
    // end or the first sequence that cannot be read.
    virtual Progress Decode(std::string_view in, std::string& out) = 0;

    // Writes out what the decoder still holds back and returns it to its initial
    // state. Called before each replacement and at the end.
    virtual void Flush(std::string& /*out*/) {}
};

// UTF-8 as the core checks it: each maximal ill-formed subpart is one sequence
// that cannot be read.
class Utf8Decoder final : public Decoder {
public:
    Progress Decode(std::string_view in, std::string& out) override;
};

// Decodes all of `in` with `decoder` into `out`: each sequence it cannot read
// becomes one U+FFFD, and decoding goes on with the bytes after it.
void DecodeAll(Decoder& decoder, std::string_view in, std::string& out);

// Appends `bytes` to `out`, keeping ASCII and replacing every other byte with
// U+FFFD. This is the reading of text whose codeset is not known.
void AppendAsciiOnly(std::string& out, std::string_view bytes);

}  // namespace text

// The backend for systems with an ANSI code page: the codeset is the process's
// ANSI code page (GetACP), and decoding goes through UTF-16, with
// MultiByteToWideChar and WideCharToMultiByte.
//
// MultiByteToWideChar cannot replace bad bytes the way this piece promises:
// with MB_ERR_INVALID_CHARS one invalid or cut-off sequence fails the whole
// call, and without it bad bytes become '?' or private-use characters. So text
// is decoded in chunks that end between characters, and a chunk that fails is
// decoded again one character at a time, up to the character that fails. The
// next chunk after a failure is one character long, and each chunk that
// decodes doubles the next one: decoding again never costs more than twice
// the bytes decoded since the last failure, and a megabyte full of bad bytes
// stays linear.

#include <windows.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Backend.h"

namespace text::backend {
namespace {

constexpr UINT kUtf8CodePage = 65001;

// The largest chunk, in bytes, decoded in one call.
constexpr std::size_t kLargestChunk = 16 * 1024;

// Reads a code page's name: "CP936", "cp936" or "936".
std::optional<UINT> CodePageNumber(std::string_view name)
{
    if (name.size() > 2 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'P' || name[1] == 'p')) {
        name.remove_prefix(2);
    }
    UINT number = 0;
    const char* const end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(name.data(), end, number);
    if (name.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return number;
}

// Tells whether this piece can decode the code page: one that the system has,
// that is no placeholder for the current code pages (0 to 3), whose characters
// are one or two bytes long (GB18030 and the stateful ISO-2022 code pages are
// never a process's ANSI code page), and that reports invalid characters
// rather than refusing MB_ERR_INVALID_CHARS (as the symbol code page does).
bool IsDecodable(UINT codePage, const CPINFO& info)
{
    wchar_t probe = 0;
    return codePage > CP_THREAD_ACP && info.MaxCharSize <= 2 &&
           MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, "a", 1, &probe, 1) == 1;
}

// Appends UTF-16 text to `out` as UTF-8. Each UTF-16 unit takes at most three
// bytes of UTF-8; a lone surrogate becomes U+FFFD.
void AppendUtf16(std::string& out, const wchar_t* wide, int length)
{
    const std::size_t start = out.size();
    out.resize(start + 3 * static_cast<std::size_t>(length));
    const int written = WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data() + start, 3 * length, nullptr, nullptr);
    out.resize(start + static_cast<std::size_t>(written));
}

// Decodes one code page of one- and two-byte characters.
class CodePageDecoder final : public Decoder {
public:
    CodePageDecoder(UINT codePage, const CPINFO& info) : codePage_(codePage)
    {
        // LeadByte holds ranges as pairs of bounds, ended by a pair of zeros.
        for (std::size_t i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
            for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) {
                isLead_[b] = true;
            }
        }
    }

    Progress Decode(std::string_view in, std::string& out) override
    {
        std::size_t done = 0;
        while (done < in.size()) {
            const std::string_view chunk = NextChunk(in.substr(done));
            if (AppendDecoded(chunk, out)) {
                chunkLimit_ = std::min(2 * chunkLimit_, kLargestChunk);
            } else {
                chunkLimit_ = 1;
                const std::size_t good = AppendCharByChar(chunk, out);
                if (good < chunk.size()) {
                    return {done + good, 1};
                }
            }
            done += chunk.size();
        }
        return {in.size(), 0};
    }

private:
    // The length of the character that starts `rest`: two bytes for a lead byte
    // that has a byte after it, else one. A lead byte at the end stands alone,
    // and fails as a cut-off sequence.
    std::size_t CharLength(std::string_view rest) const
    {
        return isLead_[static_cast<unsigned char>(rest[0])] && rest.size() >= 2 ? 2 : 1;
    }

    // The whole characters at the start of `rest` that fill chunkLimit_ bytes,
    // or one more byte when a two-byte character ends the chunk.
    std::string_view NextChunk(std::string_view rest) const
    {
        std::size_t end = 0;
        while (end < rest.size() && end < chunkLimit_) {
            end += CharLength(rest.substr(end));
        }
        return rest.substr(0, end);
    }

    // Decodes `bytes` in one call and appends them to `out`, or appends nothing
    // and returns false when any character in them cannot be read.
    bool AppendDecoded(std::string_view bytes, std::string& out)
    {
        // A character of these code pages is at most a surrogate pair.
        if (wide_.size() < 2 * bytes.size()) {
            wide_.resize(2 * bytes.size());
        }
        const int length =
            MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                wide_.data(), static_cast<int>(wide_.size()));
        if (length == 0) {
            return false;
        }
        AppendUtf16(out, wide_.data(), length);
        return true;
    }

    // Decodes `chunk` a character at a time, up to the first that cannot be
    // read, and returns how many bytes it decoded. A chunk of one character has
    // failed already, so it is not decoded again.
    std::size_t AppendCharByChar(std::string_view chunk, std::string& out)
    {
        if (CharLength(chunk) == chunk.size()) {
            return 0;
        }
        std::size_t i = 0;
        while (i < chunk.size()) {
            const std::size_t length = CharLength(chunk.substr(i));
            if (!AppendDecoded(chunk.substr(i, length), out)) {
                break;
            }
            i += length;
        }
        return i;
    }

    UINT codePage_;
    std::array<bool, 256> isLead_{};
    // Where a chunk's UTF-16 goes, kept for the chunks after it.
    std::vector<wchar_t> wide_;
    // The size of the next chunk, in bytes.
    std::size_t chunkLimit_ = kLargestChunk;
};

}  // namespace

std::string CurrentCodeset()
{
    const UINT codePage = GetACP();
    return codePage == kUtf8CodePage ? "UTF-8" : "CP" + std::to_string(codePage);
}

std::unique_ptr<Decoder> OpenDecoder(std::string_view codeset)
{
    const std::optional<UINT> codePage = CodePageNumber(codeset);
    if (!codePage) {
        return nullptr;
    }
    if (*codePage == kUtf8CodePage) {
        return std::make_unique<Utf8Decoder>();
    }
    CPINFO info{};
    if (!GetCPInfo(*codePage, &info) || !IsDecodable(*codePage, info)) {
        return nullptr;
    }
    return std::make_unique<CodePageDecoder>(*codePage, info);
}

}  // namespace text::backend

#include "Title.h"

#include <climits>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// What separates folders in a path: '/' everywhere, and '\' where the system
// takes it for one too.
#if defined(_WIN32)
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

// One character of the name as the locale reads it: its bytes, and the
// character, or none for a byte that is no character in the locale's codeset.
struct Piece {
    std::string_view bytes;
    bool valid;
    wchar_t character;
};

std::vector<Piece> PiecesOf(std::string_view text)
{
    std::vector<Piece> pieces;
    std::mbstate_t state{};
    while (!text.empty()) {
        wchar_t character = 0;
        const std::size_t length = std::mbrtowc(&character, text.data(), text.size(), &state);
        const bool valid = length != 0 && length <= text.size();
        pieces.push_back({text.substr(0, valid ? length : 1), valid, character});
        text.remove_prefix(pieces.back().bytes.size());
        if (!valid)
            state = {};  // a byte that is no character here is kept as it is
    }
    return pieces;
}

// True when the piece is one byte that is `wanted`: in a codeset of two-byte
// characters the second byte of one may have the value of '\' or of another
// ASCII character without being it.
bool IsOneOf(const Piece& piece, std::string_view wanted)
{
    return piece.bytes.size() == 1 && wanted.find(piece.bytes[0]) != std::string_view::npos;
}

// The character `original` in lower case, or `original` itself when the lower
// case has no encoding in the locale's codeset.
std::string Lowered(wchar_t character, std::string_view original)
{
    char encoded[MB_LEN_MAX];
    std::mbstate_t state{};
    const std::size_t length = std::wcrtomb(encoded, wchar_t(std::towlower(wint_t(character))), &state);
    return length == std::size_t(-1) ? std::string(original) : std::string(encoded, length);
}

}  // namespace

AnsiString forms::TitleFromFileName(std::string_view path)
{
    const std::vector<Piece> pieces = PiecesOf(path);
    std::size_t first = pieces.size();
    while (first > 0 && !IsOneOf(pieces[first - 1], kSeparators))
        --first;
    std::size_t end = first;
    while (end < pieces.size() && !IsOneOf(pieces[end], "."))
        ++end;

    AnsiString title;
    for (std::size_t i = first; i < end; ++i) {
        const Piece& piece = pieces[i];
        title += piece.valid && i != first ? Lowered(piece.character, piece.bytes) : std::string(piece.bytes);
    }
    return title;
}

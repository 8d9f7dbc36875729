#include "Title.h"

#include <climits>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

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
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));

    AnsiString title;
    std::mbstate_t state{};
    for (bool first = true; !name.empty(); first = false) {
        wchar_t character = 0;
        const std::size_t length = std::mbrtowc(&character, name.data(), name.size(), &state);
        const bool valid = length != 0 && length <= name.size();
        const std::string_view piece = name.substr(0, valid ? length : 1);
        title += valid && !first ? Lowered(character, piece) : std::string(piece);
        name.remove_prefix(piece.size());
        if (!valid)
            state = {};  // a byte that is no character here is kept as it is
    }
    return title;
}

// SameName and NameLess, and the lower-cased keys the parser uses, all from
// one rule: only ASCII letters fold.

#include "Names.h"

#include <algorithm>

#include "layout/Layout.h"

namespace layout {

namespace detail {

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

}  // namespace detail

bool SameName(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return detail::LowerAscii(x) == detail::LowerAscii(y); });
}

bool NameLess::operator()(std::string_view a, std::string_view b) const
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(detail::LowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(detail::LowerAscii(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

}  // namespace layout

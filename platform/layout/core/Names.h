#pragma once
// How names of the format compare: without regard to the case of ASCII
// letters, as they do in the language the descriptions come from, and exactly
// for every other byte. The public SameName and NameLess are built on these.

#include <string>
#include <string_view>

namespace layout::detail {

inline char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name with its ASCII letters lower-cased: the key under which the parser
// remembers names it has seen, to catch one written twice.
std::string Lower(std::string_view s);

}  // namespace layout::detail

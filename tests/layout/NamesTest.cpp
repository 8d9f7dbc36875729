// Tests for layout::SameName and layout::NameLess: names of the format compare
// without regard to ASCII case, and only ASCII letters fold.

#include "layout/Layout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <string_view>

namespace {

struct NameCase {
    const char* name;
    std::string a;
    std::string b;
    bool same;
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.name;
}

class LayoutNames : public testing::TestWithParam<NameCase> {};

// NameLess must order exactly the pairs that SameName tells apart, both ways.
TEST_P(LayoutNames, CompareWithoutAsciiCase)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(layout::SameName(c.a, c.b), c.same);
    EXPECT_EQ(layout::SameName(c.b, c.a), c.same);
    const layout::NameLess less;
    EXPECT_EQ(!less(c.a, c.b) && !less(c.b, c.a), c.same);
    const std::set<std::string_view, layout::NameLess> names{c.a, c.b};
    EXPECT_EQ(names.size(), c.same ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LayoutNames,
    testing::Values(NameCase{"Equal", "Left", "Left", true}, NameCase{"LowerCase", "Left", "left", true},
                    NameCase{"UpperCase", "Caption", "CAPTION", true},
                    NameCase{"DottedMixedCase", "Font.Name", "fONT.nAME", true},
                    NameCase{"DigitsAndUnderscores", "GB2312_CHARSET", "gb2312_charset", true},
                    NameCase{"Empty", "", "", true}, NameCase{"OtherLetter", "Left", "Lift", false},
                    NameCase{"Prefix", "Left", "Lefts", false}, NameCase{"EmptyAndName", "", "a", false},
                    // '@' and '`' lie 32 below 'A' and 'a' too, but are no letters.
                    NameCase{"AtAndBacktick", "a@", "a`", false}, NameCase{"BracketAndBrace", "a[", "a{", false},
                    // Only ASCII folds: 'Ä' and 'ä' in UTF-8 are different names.
                    NameCase{"NonAsciiLetters", "\xC3\x84", "\xC3\xA4", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutNames, OrderIgnoresCaseAndPutsPrefixesFirst)
{
    const layout::NameLess less;
    EXPECT_TRUE(less("alpha", "BETA"));
    EXPECT_TRUE(less("ALPHA", "beta"));
    EXPECT_FALSE(less("beta", "ALPHA"));
    EXPECT_TRUE(less("Font", "font.Name"));
    // Bytes above 0x7F order after every ASCII byte, as unsigned values.
    EXPECT_TRUE(less("z", "\xC3\xA4"));
}

}  // namespace

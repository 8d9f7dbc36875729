// Decoding where the C library names the codeset: codesets that only iconv
// has, and the process's codeset as setlocale and nl_langinfo give it.
// Expected byte values were taken from the iconv command on a Debian 12
// machine.

#include "text/AnsiText.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <clocale>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DecodeCases.h"
#include "ScopedLocale.h"

namespace decode_cases {
namespace {

using namespace std::string_literals;
using testing_support::ScopedLocale;

const std::vector<DecodeCase> kGb18030Cases = {
    {"TwoByte", "GB18030", "\xB5\xF7\xD3\xC3", "\xE8\xB0\x83\xE7\x94\xA8"},
    {"FourByteInBmp", "GB18030", "\x81\x30\x81\x30", "\xC2\x80"},
    {"FourByteSupplementary", "GB18030", "\x95\x32\x82\x36", "\xF0\xA0\x80\x80"},
    {"EuroIsTwoByte", "GB18030", "\xA2\xE3", "\xE2\x82\xAC"},
    {"ByteX80Rejected", "GB18030",
     "a\x80"
     "b",
     "a" + R + "b"},
    {"BadSecondByteSkipsOneByte", "GB18030", "\x81\x20", R + " "},
    {"TruncatedTwoByteAtEnd", "GB18030", "a\xB5", "a" + R},
    // A cut-off sequence gives up its lead byte; what follows is read afresh.
    {"TruncatedFourByteAtEnd", "GB18030", "a\x81\x30\x81", "a" + R + "0" + R},
    // iconv calls the last three bytes cut off, as fewer than four are left,
    // but no character starts "\x81\x30\n", so the line feed is kept.
    {"InvalidFourByteAtEnd", "GB18030", "a\x81\x30\n", "a" + R + "0\n"},
    {"NulBetweenCharacters", "GB18030", "\xB5\xF7\0\xD3\xC3"s, "\xE8\xB0\x83\0\xE7\x94\xA8"s},
};
INSTANTIATE_TEST_SUITE_P(Gb18030, DecodeTest, testing::ValuesIn(kGb18030Cases), CaseName);

const std::vector<DecodeCase> kIconvOnlyCases = {
    {"AsciiHighBytes", "ANSI_X3.4-1968",
     "a\xFF"
     "b\x80",
     "a" + R + "b" + R},
    {"AsciiWithNul", "ANSI_X3.4-1968", "a\0b"s, "a\0b"s},
    // This decoder holds a letter back until it knows no combining mark
    // follows, so the letter appears only once the decoder is flushed.
    {"HeldBackLetterIsFlushed", "TCVN5712-1", "xa", "xa"},
};
INSTANTIATE_TEST_SUITE_P(IconvOnly, DecodeTest, testing::ValuesIn(kIconvOnlyCases), CaseName);

TEST(DecodeLongTest, Gb18030AcrossBufferBoundaries)
{
    // "a", U+8C03, U+20000, U+0080: 1-, 2- and 4-byte sequences.
    const std::string gbPiece = "a\xB5\xF7\x95\x32\x82\x36\x81\x30\x81\x30";
    const std::string utf8Piece = "a\xE8\xB0\x83\xF0\xA0\x80\x80\xC2\x80";
    const int count = 20000;
    for (int shift = 0; shift < 10; ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        const std::string prefix(shift, 'p');
        const std::string input = prefix + Repeat(gbPiece, count) + "\x80" + Repeat(gbPiece, count) + "\x81\x30";
        const std::string expected = prefix + Repeat(utf8Piece, count) + R + Repeat(utf8Piece, count) + R + "0";
        ASSERT_TRUE(SameText(text::DecodeToUtf8(input, "GB18030"), expected));
    }
}

// How a case changes the locale once the codeset is fixed.
enum class LaterChange { ProcessLocale, ThreadLocale };

struct LocaleCase {
    std::string name;
    const char* locale;
    std::string codeset;
    std::string input;
    std::string expected;
    const char* laterLocale;
    LaterChange change;
};

void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << c.name;
}

// What the codeset and the decoded input are at one moment, a line each.
std::string CodesetAndText(const LocaleCase& c)
{
    return text::AnsiCodeset() + "\n" + text::AnsiToUtf8(c.input) + "\n";
}

// Starts up as the program does, then changes the locale as a library may.
std::string StartUpThenChange(const LocaleCase& c)
{
    if (std::setlocale(LC_ALL, c.locale) == nullptr)
        throw std::runtime_error(std::string("no locale ") + c.locale);
    text::FixAnsiCodeset();
    std::string report = CodesetAndText(c);
    if (c.change == LaterChange::ProcessLocale) {
        if (std::setlocale(LC_ALL, c.laterLocale) == nullptr)
            throw std::runtime_error(std::string("no locale ") + c.laterLocale);
    } else {
        const locale_t own = newlocale(LC_ALL_MASK, c.laterLocale, locale_t(nullptr));
        if (own == locale_t(nullptr))
            throw std::runtime_error(std::string("no locale ") + c.laterLocale);
        uselocale(own);
    }
    return report + CodesetAndText(c);
}

class LocaleTest : public testing::TestWithParam<LocaleCase> {};

// The codeset is fixed once per process, so each case runs in a child of its own.
TEST_P(LocaleTest, DecodesInTheCodesetFixedAtStartUp)
{
    const LocaleCase& c = GetParam();
    const testing_support::ChildOutcome outcome = testing_support::RunInChild([&] { return StartUpThenChange(c); });
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0) << testing_support::Describe(outcome) << outcome.report;
    const std::string once = c.codeset + "\n" + c.expected + "\n";
    EXPECT_EQ(outcome.report, once + once);
}

INSTANTIATE_TEST_SUITE_P(Ansi, LocaleTest,
                         testing::Values(LocaleCase{"CUtf8ThenC", "C.UTF-8", "UTF-8", "\xE8\xB0\x83\xE8\xB0z",
                                                    "\xE8\xB0\x83" + R + "z", "C", LaterChange::ProcessLocale},
                                         LocaleCase{"CThenCUtf8", "C", "ANSI_X3.4-1968", "a\xE8\xB0\x83",
                                                    "a" + R + R + R, "C.UTF-8", LaterChange::ProcessLocale},
                                         LocaleCase{"CThenThreadCUtf8", "C", "ANSI_X3.4-1968", "a\xE8\xB0\x83",
                                                    "a" + R + R + R, "C.UTF-8", LaterChange::ThreadLocale}),
                         [](const testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

// LocaleCodeset follows the locale as it is now, unlike AnsiCodeset.
TEST(LocaleCodesetTest, FollowsTheCurrentLocale)
{
    ScopedLocale scoped;
    ASSERT_TRUE(scoped.Set("C.UTF-8"));
    EXPECT_EQ(text::LocaleCodeset(), "UTF-8");
    ASSERT_TRUE(scoped.Set("C"));
    EXPECT_EQ(text::LocaleCodeset(), "ANSI_X3.4-1968");
}

// iconv reads an empty name as the locale's codeset; here it names none, so
// even under a UTF-8 locale the high bytes are replaced.
TEST(EmptyCodesetTest, IsUnknownEvenUnderUtf8Locale)
{
    ScopedLocale scoped;
    ASSERT_TRUE(scoped.Set("C.UTF-8"));
    EXPECT_EQ(text::DecodeToUtf8("a\xE8\xB0\x83", ""), "a" + R + R + R);
}

}  // namespace
}  // namespace decode_cases

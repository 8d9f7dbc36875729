// Tests for decoding locale text into UTF-8. Expected byte values were taken
// from the iconv command on a Debian 12 machine.

#include "text/AnsiText.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <clocale>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

using namespace std::string_literals;

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
const std::string R = "\xEF\xBF\xBD";

struct DecodeCase {
  std::string name;
  std::string codeset;
  std::string input;
  std::string expected;
};

// Shows a case by its name in test output instead of as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const testing::TestParamInfo<DecodeCase>& info) {
  return info.param.name;
}

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ProducesExpectedUtf8) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(text::DecodeToUtf8(c.input, c.codeset), c.expected);
}

// Note: a hex escape swallows every hex digit after it, so literals are split
// wherever a letter a-f or a digit follows one.
const std::vector<DecodeCase> kUtf8Cases = {
    {"Empty", "UTF-8", "", ""},
    {"AsciiWithNul", "UTF-8", "a\0b"s, "a\0b"s},
    {"CodePointBoundaries", "UTF-8",
     // U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF.
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
     "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
     "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"OverlongTwoByte", "UTF-8", "\xC0\xAF\xC1\xBF", R + R + R + R},
    {"OverlongThreeByte", "UTF-8", "\xE0\x80\xAF", R + R + R},
    {"OverlongFourByte", "UTF-8", "\xF0\x80\x80\xAF", R + R + R + R},
    {"SurrogateLow", "UTF-8", "\xED\xA0\x80", R + R + R},
    {"SurrogateHigh", "UTF-8", "\xED\xBF\xBF", R + R + R},
    {"AboveMaxCodePoint", "UTF-8", "\xF4\x90\x80\x80", R + R + R + R},
    {"LeadF5", "UTF-8", "\xF5\x80", R + R},
    {"LoneContinuation", "UTF-8", "a\x80" "b", "a" + R + "b"},
    {"TruncatedThreeByteAtEnd", "UTF-8", "a\xE8\xB0", "a" + R},
    {"TruncatedFourByteAtEnd", "UTF-8", "\xF0\xA0\x80", R},
    {"TruncatedThenAscii", "UTF-8", "\xE8\xB0z\xF0\xA0\x80z", R + "z" + R + "z"},
    {"TruncatedThenNewLead", "UTF-8", "\xE8\xE8\xB0\x83", R + "\xE8\xB0\x83"},
    // The example of maximal subparts that Unicode gives for U+FFFD use.
    {"MaximalSubparts", "UTF-8",
     "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    // iconv would replace each of the two bytes of the broken sequence on its
    // own; the one U+FFFD shows these spellings are decoded as UTF-8 here.
    {"SpelledLowercaseNoDash", "utf8", "\xE8\xB0z", R + "z"},
    {"SpelledUppercaseNoDash", "UTF8", "\xE8\xB0z", R + "z"},
    {"SpelledMixedCase", "Utf-8", "\xE8\xB0z", R + "z"},
};
INSTANTIATE_TEST_SUITE_P(Utf8, DecodeTest, testing::ValuesIn(kUtf8Cases), CaseName);

const std::vector<DecodeCase> kGb18030Cases = {
    {"TwoByte", "GB18030", "\xB5\xF7\xD3\xC3", "\xE8\xB0\x83\xE7\x94\xA8"},
    {"FourByteInBmp", "GB18030", "\x81\x30\x81\x30", "\xC2\x80"},
    {"FourByteSupplementary", "GB18030", "\x95\x32\x82\x36", "\xF0\xA0\x80\x80"},
    {"EuroIsTwoByte", "GB18030", "\xA2\xE3", "\xE2\x82\xAC"},
    {"ByteX80Rejected", "GB18030", "a\x80" "b", "a" + R + "b"},
    {"BadSecondByteSkipsOneByte", "GB18030", "\x81\x20", R + " "},
    {"TruncatedTwoByteAtEnd", "GB18030", "a\xB5", "a" + R},
    // A cut-off sequence gives up its lead byte; what follows is read afresh.
    {"TruncatedFourByteAtEnd", "GB18030", "a\x81\x30\x81", "a" + R + "0" + R},
    // iconv calls the last three bytes cut off, as fewer than four are left,
    // but no character starts "\x81\x30\n", so the line feed is kept.
    {"InvalidFourByteAtEnd", "GB18030", "a\x81\x30\n", "a" + R + "0\n"},
    {"NulBetweenCharacters", "GB18030", "\xB5\xF7\0\xD3\xC3"s,
     "\xE8\xB0\x83\0\xE7\x94\xA8"s},
};
INSTANTIATE_TEST_SUITE_P(Gb18030, DecodeTest, testing::ValuesIn(kGb18030Cases), CaseName);

const std::vector<DecodeCase> kOtherCodesetCases = {
    {"GbkX80IsEuro", "GBK", "\x80", "\xE2\x82\xAC"},
    {"GbkTwoByte", "GBK", "\xB5\xF7\xD3\xC3", "\xE8\xB0\x83\xE7\x94\xA8"},
    // A2 E3 is the euro sign in GB18030 but no character in GBK: A2 is skipped,
    // and E3 is then a lead byte cut off by the end of the text.
    {"GbkRejectsGb18030Euro", "GBK", "\xA2\xE3", R + R},
    {"AsciiHighBytes", "ANSI_X3.4-1968", "a\xFF" "b\x80", "a" + R + "b" + R},
    {"AsciiWithNul", "ANSI_X3.4-1968", "a\0b"s, "a\0b"s},
    // This decoder holds a letter back until it knows no combining mark
    // follows, so the letter appears only once the decoder is flushed.
    {"HeldBackLetterIsFlushed", "TCVN5712-1", "xa", "xa"},
    {"UnknownCodeset", "NO-SUCH-CODESET", "a\xB5\xF7\0z"s, "a" + R + R + "\0z"s},
};
INSTANTIATE_TEST_SUITE_P(OtherCodesets, DecodeTest, testing::ValuesIn(kOtherCodesetCases),
                         CaseName);

std::string Repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += piece;
  }
  return out;
}

// Compares long texts by their first difference, since printing whole
// megabyte strings (or diffing them line by line) would bury the failure.
testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) {
    return testing::AssertionSuccess();
  }
  const auto offset = static_cast<std::size_t>(a - actual.begin());
  return testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << ", first difference at byte "
         << offset << ": got \"" << actual.substr(offset, 16) << "\", expected \""
         << expected.substr(offset, 16) << "\"";
}

// Inputs far longer than the conversion buffer. Shifting the text by 0 to 9
// bytes puts buffer boundaries inside every multi-byte character of the
// repeated piece, whatever the buffer size.
TEST(DecodeLongTest, Gb18030AcrossBufferBoundaries) {
  // "a", U+8C03, U+20000, U+0080: 1-, 2- and 4-byte sequences.
  const std::string gbPiece = "a\xB5\xF7\x95\x32\x82\x36\x81\x30\x81\x30";
  const std::string utf8Piece = "a\xE8\xB0\x83\xF0\xA0\x80\x80\xC2\x80";
  const int count = 20000;
  for (int shift = 0; shift < 10; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    const std::string prefix(shift, 'p');
    const std::string input = prefix + Repeat(gbPiece, count) + "\x80" +
                              Repeat(gbPiece, count) + "\x81\x30";
    const std::string expected = prefix + Repeat(utf8Piece, count) + R +
                                 Repeat(utf8Piece, count) + R + "0";
    ASSERT_TRUE(SameText(text::DecodeToUtf8(input, "GB18030"), expected));
  }
}

TEST(DecodeLongTest, Utf8KeepsLongRunsAndReplacesDefects) {
  const std::string piece = "ascii \xC3\xA9\xE8\xB0\x83\xF0\xA0\x80\x80\n";
  const std::string run = Repeat(piece, 50000);
  const std::string input = run + "\xC0" + run + "\xE8\xB0";
  EXPECT_TRUE(SameText(text::DecodeToUtf8(input, "UTF-8"), run + R + run + R));
}

// Sets the process locale and puts the previous one back when it goes.
class ScopedLocale {
 public:
  ScopedLocale() : previous_(std::setlocale(LC_ALL, nullptr)) {}
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  bool Set(const char* name) { return std::setlocale(LC_ALL, name) != nullptr; }

 private:
  std::string previous_;
};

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

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

// What the codeset and the decoded input are at one moment, a line each.
std::string CodesetAndText(const LocaleCase& c) {
  return text::AnsiCodeset() + "\n" + text::AnsiToUtf8(c.input) + "\n";
}

// Starts up as the program does, then changes the locale as a library may.
std::string StartUpThenChange(const LocaleCase& c) {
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
TEST_P(LocaleTest, DecodesInTheCodesetFixedAtStartUp) {
  const LocaleCase& c = GetParam();
  const testing_support::ChildOutcome outcome =
      testing_support::RunInChild([&] { return StartUpThenChange(c); });
  ASSERT_TRUE(outcome.exited && outcome.exitCode == 0)
      << testing_support::Describe(outcome) << outcome.report;
  const std::string once = c.codeset + "\n" + c.expected + "\n";
  EXPECT_EQ(outcome.report, once + once);
}

INSTANTIATE_TEST_SUITE_P(
    Ansi, LocaleTest,
    testing::Values(
        LocaleCase{"CUtf8ThenC", "C.UTF-8", "UTF-8", "\xE8\xB0\x83\xE8\xB0z",
                   "\xE8\xB0\x83" + R + "z", "C", LaterChange::ProcessLocale},
        LocaleCase{"CThenCUtf8", "C", "ANSI_X3.4-1968", "a\xE8\xB0\x83", "a" + R + R + R,
                   "C.UTF-8", LaterChange::ProcessLocale},
        LocaleCase{"CThenThreadCUtf8", "C", "ANSI_X3.4-1968", "a\xE8\xB0\x83",
                   "a" + R + R + R, "C.UTF-8", LaterChange::ThreadLocale}),
    [](const testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

// LocaleCodeset follows the locale as it is now, unlike AnsiCodeset.
TEST(LocaleCodesetTest, FollowsTheCurrentLocale) {
  ScopedLocale scoped;
  ASSERT_TRUE(scoped.Set("C.UTF-8"));
  EXPECT_EQ(text::LocaleCodeset(), "UTF-8");
  ASSERT_TRUE(scoped.Set("C"));
  EXPECT_EQ(text::LocaleCodeset(), "ANSI_X3.4-1968");
}

// iconv reads an empty name as the locale's codeset; here it names none, so
// even under a UTF-8 locale the high bytes are replaced.
TEST(EmptyCodesetTest, IsUnknownEvenUnderUtf8Locale) {
  ScopedLocale scoped;
  ASSERT_TRUE(scoped.Set("C.UTF-8"));
  EXPECT_EQ(text::DecodeToUtf8("a\xE8\xB0\x83", ""), "a" + R + R + R);
}

}  // namespace

// Decoding in the codesets that both backends have: UTF-8, GBK (code page 936)
// and CP1252, and names that no system knows. Expected byte values were taken
// from the iconv command on a Debian 12 machine; where the code page's table
// differs from iconv's, the row says so.

#include "text/AnsiText.h"

#include <algorithm>
#include <string>
#include <vector>

#include "DecodeCases.h"

namespace decode_cases {

testing::AssertionResult SameText(const std::string& actual, const std::string& expected)
{
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end()) {
        return testing::AssertionSuccess();
    }
    const auto offset = static_cast<std::size_t>(a - actual.begin());
    return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << offset << ": got \""
                                       << actual.substr(offset, 16) << "\", expected \"" << expected.substr(offset, 16)
                                       << "\"";
}

TEST_P(DecodeTest, ProducesExpectedUtf8)
{
    const DecodeCase& c = GetParam();
    EXPECT_EQ(text::DecodeToUtf8(c.input, c.codeset), c.expected);
}

namespace {

using namespace std::string_literals;

const std::vector<DecodeCase> kUtf8Cases = {
    {"Empty", kUtf8, "", ""},
    {"AsciiWithNul", kUtf8, "a\0b"s, "a\0b"s},
    {"CodePointBoundaries", kUtf8,
     // U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF.
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
     "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
     "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"OverlongTwoByte", kUtf8, "\xC0\xAF\xC1\xBF", R + R + R + R},
    {"OverlongThreeByte", kUtf8, "\xE0\x80\xAF", R + R + R},
    {"OverlongFourByte", kUtf8, "\xF0\x80\x80\xAF", R + R + R + R},
    {"SurrogateLow", kUtf8, "\xED\xA0\x80", R + R + R},
    {"SurrogateHigh", kUtf8, "\xED\xBF\xBF", R + R + R},
    {"AboveMaxCodePoint", kUtf8, "\xF4\x90\x80\x80", R + R + R + R},
    {"LeadF5", kUtf8, "\xF5\x80", R + R},
    {"LoneContinuation", kUtf8,
     "a\x80"
     "b",
     "a" + R + "b"},
    {"TruncatedThreeByteAtEnd", kUtf8, "a\xE8\xB0", "a" + R},
    {"TruncatedFourByteAtEnd", kUtf8, "\xF0\xA0\x80", R},
    {"TruncatedThenAscii", kUtf8, "\xE8\xB0z\xF0\xA0\x80z", R + "z" + R + "z"},
    {"TruncatedThenNewLead", kUtf8, "\xE8\xE8\xB0\x83", R + "\xE8\xB0\x83"},
    // The example of maximal subparts that Unicode gives for U+FFFD use.
    {"MaximalSubparts", kUtf8, "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    // A converter would replace each of the two bytes of the broken sequence
    // on its own; the one U+FFFD shows these spellings are decoded as UTF-8.
    {"SpelledUtf8Dash", "UTF-8", "\xE8\xB0z", R + "z"},
    {"SpelledLowercaseNoDash", "utf8", "\xE8\xB0z", R + "z"},
    {"SpelledUppercaseNoDash", "UTF8", "\xE8\xB0z", R + "z"},
    {"SpelledMixedCase", "Utf-8", "\xE8\xB0z", R + "z"},
};
INSTANTIATE_TEST_SUITE_P(Utf8, DecodeTest, testing::ValuesIn(kUtf8Cases), CaseName);

// After a byte that cannot be read, decoding resumes one byte later, so the
// second byte of a broken pair is read afresh.
const std::vector<DecodeCase> kGbkCases = {
    {"TwoByte", kGbk, "\xB5\xF7\xD3\xC3", "\xE8\xB0\x83\xE7\x94\xA8"},
    {"X80IsEuro", kGbk, "\x80", "\xE2\x82\xAC"},
    {"FirstOfTheExtension", kGbk, "\x81\x40", "\xE4\xB8\x82"},
    {"IdeographicSpace", kGbk, "\xA1\xA1", "\xE3\x80\x80"},
    {"NulBetweenCharacters", kGbk, "\xB5\xF7\0\xD3\xC3"s, "\xE8\xB0\x83\0\xE7\x94\xA8"s},
    {"ByteXffRejected", kGbk,
     "a\xFF"
     "b",
     "a" + R + "b"},
    {"BadSecondByteSkipsOneByte", kGbk, "\x81\x20", R + " "},
    {"DeleteIsNoSecondByte", kGbk,
     "\x81\x7F"
     "a",
     R + "\x7F"
         "a"},
    {"TruncatedAtEnd", kGbk, "a\xB5", "a" + R},
    {"Gb18030FourByteIsTwoBadPairs", kGbk, "\x81\x30\x81\x30", R + "0" + R + "0"},
// A2 E3 is the euro sign in GB18030. iconv's GBK has no character there:
// A2 is skipped, and E3 is then a lead byte cut off by the end of the
// text. Code page 936 maps it to the private-use U+E76C.
#ifdef _WIN32
    {"UserDefinedArea", kGbk, "\xA2\xE3", "\xEE\x9D\xAC"},
#else
    {"UserDefinedArea", kGbk, "\xA2\xE3", R + R},
#endif
};
INSTANTIATE_TEST_SUITE_P(Gbk, DecodeTest, testing::ValuesIn(kGbkCases), CaseName);

const std::vector<DecodeCase> kOtherCases = {
    {"Cp1252Letters", "CP1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
    {"UnknownCodeset", "NO-SUCH-CODESET", "a\xB5\xF7\0z"s, "a" + R + R + "\0z"s},
    {"EmptyCodesetName", "", "a\xE8\xB0\x83", "a" + R + R + R},
};
INSTANTIATE_TEST_SUITE_P(Other, DecodeTest, testing::ValuesIn(kOtherCases), CaseName);

// Inputs far longer than a conversion buffer or chunk. Shifting the text by 0
// to 9 bytes puts buffer boundaries inside every multi-byte character of the
// repeated piece, whatever the buffer size.
TEST(DecodeLongTest, GbkAcrossBufferBoundaries)
{
    // "a", U+8C03, U+4E02, U+20AC: 1- and 2-byte characters.
    const std::string gbkPiece = "a\xB5\xF7\x81\x40\x80";
    const std::string utf8Piece = "a\xE8\xB0\x83\xE4\xB8\x82\xE2\x82\xAC";
    const int count = 20000;
    for (int shift = 0; shift < 10; ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        const std::string prefix(shift, 'p');
        const std::string input = prefix + Repeat(gbkPiece, count) + "\xFF" + Repeat(gbkPiece, count) + "\x81\x20" +
                                  Repeat(gbkPiece, count) + "\xB5";
        const std::string expected =
            prefix + Repeat(utf8Piece, count) + R + Repeat(utf8Piece, count) + R + " " + Repeat(utf8Piece, count) + R;
        ASSERT_TRUE(SameText(text::DecodeToUtf8(input, kGbk), expected));
    }
}

// A bad byte in every few characters, over a megabyte: each is replaced on its
// own, and the characters between them all come through.
TEST(DecodeLongTest, GbkWithManyBadBytes)
{
    const std::string input = Repeat("\xB5\xF7\xFF"
                                     "a\x81\x20",
                                     200000);
    const std::string expected = Repeat("\xE8\xB0\x83" + R + "a" + R + " ", 200000);
    EXPECT_TRUE(SameText(text::DecodeToUtf8(input, kGbk), expected));
}

TEST(DecodeLongTest, Utf8KeepsLongRunsAndReplacesDefects)
{
    const std::string piece = "ascii \xC3\xA9\xE8\xB0\x83\xF0\xA0\x80\x80\n";
    const std::string run = Repeat(piece, 50000);
    const std::string input = run + "\xC0" + run + "\xE8\xB0";
    EXPECT_TRUE(SameText(text::DecodeToUtf8(input, kUtf8), run + R + run + R));
}

}  // namespace
}  // namespace decode_cases

// The words the user reads: a text for every SANE status, the statuses 12 and
// 13 included, which SANE itself has none for; and the conversion of the
// library's UTF-8 into the locale's codeset.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <set>

#include "Errors.h"
#include "LocaleText.h"
#include "SaneErrors.h"

namespace scanlib {
namespace {

TEST(StatusText, EveryStatusHasAText)
{
    std::set<std::string> texts;
    for (int status = SANE_STATUS_GOOD; status <= 13; ++status) {
        const std::string text = StatusText(static_cast<SANE_Status>(status));
        EXPECT_THAT(text, testing::Not(testing::HasSubstr("unknown"))) << status;
        EXPECT_TRUE(texts.insert(text).second) << "status " << status << " shares its text: " << text;
    }
    EXPECT_EQ(StatusText(static_cast<SANE_Status>(12)), "the lamp is warming up; try again in a moment.");
    EXPECT_EQ(StatusText(static_cast<SANE_Status>(13)),
              "the scanner is locked for transport; release the lock and try again.");
    EXPECT_EQ(StatusText(static_cast<SANE_Status>(99)), "unknown SANE status 99.");
}

struct ConversionCase {
    const char* name;
    const char* locale;
    std::string utf8;
    std::string expected;
};

class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, FollowsTheLocalesCodeset)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, GetParam().locale), nullptr) << GetParam().locale << "; is LOCPATH set?";
    const std::string converted = ToLocaleCodeset(GetParam().utf8);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(converted, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codesets, Conversion,
    testing::Values(ConversionCase{"Utf8Unchanged", "zh_CN.UTF-8", "/home/\xE6\x96\x87\xE6\xA1\xA3",
                                   "/home/\xE6\x96\x87\xE6\xA1\xA3"},
                    // A stray 0xFF, then a sequence cut off after two of its three bytes.
                    ConversionCase{"Utf8DropsInvalidBytes", "zh_CN.UTF-8", "a\377b\346\226", "a?b??"},
                    // A four-byte sequence beyond U+10FFFF, which glibc's converter lets through.
                    ConversionCase{"Utf8DropsAboveMaxCodePoint", "zh_CN.UTF-8", "a\xF4\x90\x80\x80z", "a????z"},
                    ConversionCase{"Gb18030", "zh_CN.GB18030", "/home/\xE6\x96\x87\xE6\xA1\xA3",
                                   "/home/\xCE\xC4\xB5\xB5"},
                    ConversionCase{"Gbk", "zh_CN.GBK", "\xE6\x96\x87\xE6\xA1\xA3.pdf", "\xCE\xC4\xB5\xB5.pdf"},
                    ConversionCase{"Gb18030InvalidByte", "zh_CN.GB18030", "x\x80y", "x?y"},
                    ConversionCase{"AsciiReplaces", "C", "caf\xC3\xA9 \xE6\x96\x87", "caf? ?"}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scanlib

// The application title, derived from the executable's file name.

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

#include "Title.h"

namespace {

struct TitleCase {
    const char* name;
    const char* locale;
    std::string path;
    std::string title;
};

// Names the case in test listings, rather than its bytes.
void PrintTo(const TitleCase& c, std::ostream* out)
{
    *out << c.name;
}

class TitleFromFileName : public testing::TestWithParam<TitleCase> {
protected:
    void SetUp() override
    {
        saved_ = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, GetParam().locale) == nullptr)
            FAIL() << "locale " << GetParam().locale << " is not available";
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

TEST_P(TitleFromFileName, FollowsTheRule)
{
    EXPECT_EQ(forms::TitleFromFileName(GetParam().path), GetParam().title);
}

// "调用" in GB18030 is the same character in every locale: it has no lower case.
const std::string kGbCall = "\xB5\xF7\xD3\xC3";

// Rows that read the same on every system.
const TitleCase kPortable[] = {
    {"plain", "C", "/opt/tools/Harness", "Harness"},
    {"extension", "C", "/x/TESTDLL.EXE", "Testdll"},
    {"first_full_stop", "C", "/x/My.Harness.bin", "My"},
    {"dot_in_folder", "C", "/x.y/Tool", "Tool"},
    {"leading_dot", "C", "/x/.hidden", ""},
    {"first_kept_lower", "C", "tool.exe", "tool"},
};

#if defined(_WIN32)
// ".936" is the C library's locale of code page 936, where "\xBB\x5C" is one
// character whose second byte has the value of '\\'.
const TitleCase kSystem[] = {
    {"drive_and_folders", "C", "C:\\x\\Harness.exe", "Harness"},
    {"upper_case_name", "C", "C:\\Program Files\\SCAN.HARNESS.EXE", "Scan"},
    {"both_separators", "C", "C:\\x/y\\TOOL.exe", "Tool"},
    {"cp936_name", ".936", "C:\\x\\" + kGbCall + "ABC.exe", kGbCall + "abc"},
    {"cp936_trail_byte_is_no_separator", ".936",
     "C:\\x\\A\xBB\x5C"
     "B.exe",
     "A\xBB\x5C"
     "b"},
};
#else
const TitleCase kSystem[] = {
    {"backslash_is_a_character", "C", "/x/A\\B.bin", "A\\b"},
    {"utf8_case", "zh_CN.UTF-8", "/x/\xC3\x84RGER\xC3\x84.bin", "\xC3\x84rger\xC3\xA4"},
    {"utf8_bad_byte", "zh_CN.UTF-8",
     "/x/A\xFF"
     "BC",
     "A\xFF"
     "bc"},
    {"gb18030", "zh_CN.GB18030", "/x/" + kGbCall + "ABC.exe", kGbCall + "abc"},
    {"gb18030_truncated", "zh_CN.GB18030", "/x/AB\xB5", "Ab\xB5"},
};
#endif

std::string CaseName(const testing::TestParamInfo<TitleCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Portable, TitleFromFileName, testing::ValuesIn(kPortable), CaseName);
INSTANTIATE_TEST_SUITE_P(System, TitleFromFileName, testing::ValuesIn(kSystem), CaseName);

}  // namespace

// The application title, derived from the executable's file name.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "Title.h"

namespace {

// One row: the locale in force during the call, the path passed, and the exact bytes the title
// must have.
struct TitleCase {
    const char* name;
    const char* locale;
    std::string path;
    std::string title;
};

class TitleFromFileName : public testing::TestWithParam<TitleCase> {
protected:
    void SetUp() override
    {
        // setlocale's returned string may be overwritten by the next setlocale call, so it is
        // copied before the switch.
        saved_ = std::setlocale(LC_ALL, nullptr);
        // A locale the system lacks fails the row, rather than letting it run under whatever
        // locale was active.
        if (std::setlocale(LC_ALL, GetParam().locale) == nullptr)
            FAIL() << "locale " << GetParam().locale << " is not available";
    }
    // Restoring the saved locale means the next row starts from the same locale whatever this one
    // set.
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

// The lambda gives each test the row's name, so a failure is listed as, for example,
// FollowsTheRule/leading_dot and not by its bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TitleFromFileName,
    testing::Values(
        TitleCase{"plain", "C", "/opt/tools/Harness", "Harness"},
        TitleCase{"extension", "C", "/x/TESTDLL.EXE", "Testdll"},
        TitleCase{"first_full_stop", "C", "/x/My.Harness.bin", "My"},
        TitleCase{"dot_in_folder", "C", "/x.y/Tool", "Tool"},
        TitleCase{"leading_dot", "C", "/x/.hidden", ""},
        TitleCase{"first_kept_lower", "C", "tool.exe", "tool"},
        TitleCase{"utf8_case", "zh_CN.UTF-8", "/x/\xC3\x84RGER\xC3\x84.bin", "\xC3\x84rger\xC3\xA4"},
        TitleCase{"utf8_bad_byte", "zh_CN.UTF-8", "/x/A\xFF" "BC", "A\xFF" "bc"},
        TitleCase{"gb18030", "zh_CN.GB18030", "/x/" + kGbCall + "ABC.exe", kGbCall + "abc"},
        TitleCase{"gb18030_truncated", "zh_CN.GB18030", "/x/AB\xB5", "Ab\xB5"}),
    [](const testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

}  // namespace

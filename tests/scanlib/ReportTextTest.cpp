// The returned text is in the codeset of the host's locale: a documents folder
// with a Chinese name must come back readable under every Chinese codeset, and
// as question marks, not as stray bytes, where the codeset has no such letters.
// The test locales come from the build tree, through LOCPATH.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <stdexcept>

#include "LibraryHost.h"
#include "ScopedLocale.h"
#include "Support.h"

namespace scantest {
namespace {

constexpr char kFolderName[] = "\xE6\x96\x87\xE6\xA1\xA3";  // 文档, in UTF-8

std::string Encoded(const std::string& utf8, const char* codeset)
{
    iconv_t converter = ::iconv_open(codeset, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("no converter to ") + codeset);
    std::string out(utf8.size() * 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* next = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = ::iconv(converter, &in, &inLeft, &next, &outLeft);
    ::iconv_close(converter);
    if (result == static_cast<std::size_t>(-1))
        throw std::runtime_error(std::string("cannot encode in ") + codeset);
    out.resize(out.size() - outLeft);
    return out;
}

struct LocaleCase {
    const char* locale;
    const char* codeset;  // nullptr: the folder's name has no letters there
};

class ReportText : public testing::TestWithParam<LocaleCase> {};

TEST_P(ReportText, PathComesInTheLocalesCodeset)
{
    const SaneConfig config(TestOptions{{"resolution", "50"}});
    const UserHome user(config.path());
    const fs::path folder = user.home() / kFolderName;
    fs::create_directory(folder);
    const ScopedEnvironment documents({{"XDG_DOCUMENTS_DIR", folder.string()}});

    std::string text;
    {
        const testing_support::ScopedLocale locale(GetParam().locale);
        ASSERT_TRUE(locale.active()) << "no locale " << GetParam().locale << "; is LOCPATH set?";
        text = Press();
    }
    const std::optional<fs::path> saved = SavedPath(text);
    ASSERT_TRUE(saved) << text;
    // The file itself lies in the folder of that name, in UTF-8 on the disk.
    ASSERT_EQ(fs::directory_iterator(folder)->path().filename(), saved->filename());
    const std::string expected = (folder / saved->filename()).string();

    const std::string path = saved->string();
    if (GetParam().codeset != nullptr)
        EXPECT_EQ(path, Encoded(expected, GetParam().codeset));
    else
        EXPECT_EQ(path, (user.home() / "??" / saved->filename()).string());
}

INSTANTIATE_TEST_SUITE_P(Locales, ReportText,
                         testing::Values(LocaleCase{"zh_CN.UTF-8", "UTF-8"}, LocaleCase{"zh_CN.GB18030", "GB18030"},
                                         LocaleCase{"zh_CN.GBK", "GBK"}, LocaleCase{"C", nullptr}),
                         [](const testing::TestParamInfo<LocaleCase>& info) {
                             std::string name = info.param.codeset ? info.param.codeset : "Ascii";
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace scantest

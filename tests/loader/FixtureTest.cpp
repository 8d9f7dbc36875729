// The fixture libraries themselves: that each one can really be unloaded, and
// that each entry point behaves as the fixture's name promises, since the
// harness's own tests rely on both. The checks of ELF files and of 8-bit
// codesets are made where the fixtures are ELF files and the codeset is the
// C library's.

#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "LibraryHandle.h"
#include "ScopedLocale.h"
#include "TempFolder.h"
#include "loader/Loader.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <iconv.h>
#include <langinfo.h>

#include "ChildProcess.h"
#endif

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_support::IsLoaded;
using testing_support::ScopedLocale;
using Library = testing_support::ScopedLibrary;

namespace {

using Entry = const char* (*)();

// The library's CreatePDFFromTwain, or null when it has none.
Entry EntryOf(const Library& library)
{
    return testing_support::ExportOf<Entry>(library.get(), "CreatePDFFromTwain");
}

#if !defined(_WIN32)
using testing_support::ChildOutcome;
using testing_support::RunProgram;

constexpr std::chrono::seconds kToolTimeLimit{120};

ChildOutcome RunTool(const fs::path& tool, const std::vector<std::string>& arguments)
{
    return RunProgram(tool, arguments, fs::current_path(), {"LC_ALL=C"}, kToolTimeLimit);
}
#endif

}  // namespace

void PrintTo(const FixtureLibrary& fixture, std::ostream* out)
{
    *out << fixture.path;
}

namespace {

class FixtureHygiene : public testing::TestWithParam<FixtureLibrary> {};

// GNU unique symbols and the NODELETE flag each keep a library mapped after
// its last release, which would hide whether a host really unloads it. Where
// the fixtures are no ELF files, their release is checked alone.
TEST_P(FixtureHygiene, NothingPinsTheLibraryInMemory)
{
    const std::string path(GetParam().path);
    if (GetParam().name == "unique_symbol" || GetParam().name == "nodelete")
        GTEST_SKIP() << "stays in memory on purpose: it shows how the harness reports that";

#if !defined(_WIN32)
    const ChildOutcome symbols = RunTool(READELF_PATH, {"-W", "--dyn-syms", path});
    ASSERT_EQ(symbols.exitCode, 0) << Describe(symbols);
    EXPECT_THAT(symbols.output, Not(HasSubstr(" UNIQUE ")));

    const ChildOutcome dynamic = RunTool(READELF_PATH, {"-d", path});
    ASSERT_EQ(dynamic.exitCode, 0) << Describe(dynamic);
    EXPECT_THAT(dynamic.output, Not(HasSubstr("NODELETE")));
#endif

    if (GetParam().name == "missing_dependency" || GetParam().name == "unresolved_symbol")
        return;  // These cannot be loaded at all, which is what they are for.
    if (GetParam().name.starts_with("crash_on_") || GetParam().name.starts_with("aborts_on_"))
        return;  // These crash or abort when loaded or released; tests/guard and tests/loader run them in a child.
#if !defined(_WIN32)
    if (GetParam().name == "scanner_window") {
        // Built on the host's Qt, which the harness always has loaded. Held
        // here for the rest of the process as well, so that Qt's own memory
        // does not go with the fixture and read as a leak.
        static void* const qt = dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(qt, nullptr) << dlerror();
    }
#endif
    const HMODULE library = loader::Load(path);
    ASSERT_TRUE(IsLoaded(path));
    ASSERT_TRUE(FreeLibrary(library));
    EXPECT_FALSE(IsLoaded(path)) << "still mapped after its last release";
}

INSTANTIATE_TEST_SUITE_P(Loader, FixtureHygiene, testing::ValuesIn(kFixtureLibraries),
                         [](const testing::TestParamInfo<FixtureLibrary>& info) {
                             return std::string(info.param.name);
                         });

struct TextCase {
    const char* fixture;
    std::optional<std::string> text;  // empty when the entry returns null
};

void PrintTo(const TextCase& textCase, std::ostream* out)
{
    *out << textCase.fixture;
}

class FixtureText : public testing::TestWithParam<TextCase> {};

TEST_P(FixtureText, EntryReturnsTheFixturesText)
{
    const Library library(loader::Load(FixturePath(GetParam().fixture).string()));
    const Entry entry = EntryOf(library);
    ASSERT_NE(entry, nullptr);
    const char* text = entry();
    EXPECT_EQ(text != nullptr ? std::optional<std::string>(text) : std::nullopt, GetParam().text);
}

const TextCase kTextCases[] = {
    {"ascii", "Hello from Quilmet"},         {"null_text", std::nullopt}, {"empty_text", ""}, {"counters", "counted"},
#if !defined(_WIN32)
    {"owned_text", "Text owned by Quilmet"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Loader, FixtureText, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.fixture); });

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name))
    {
        if (const char* old = getenv(name_.c_str()))
            old_ = old;
        Set(value.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() { Set(old_ ? old_->c_str() : nullptr); }

private:
    // Sets the variable, or removes it for null, in the C run-time's
    // environment, which the libraries' getenv reads.
    void Set(const char* value) const
    {
#if defined(_WIN32)
        _putenv_s(name_.c_str(), value != nullptr ? value : "");
#else
        if (value != nullptr)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
#endif
    }

    std::string name_;
    std::optional<std::string> old_;
};

TEST(CountersFixture, EveryLoadStartsItUpAndEveryReleaseShutsItDown)
{
    const TempFolder folder;
    const fs::path log = folder.path() / "counters.log";
    const ScopedEnvironment logVariable("QUILMET_FIXTURE_LOG", log.string());

    for (int press = 0; press < 2; ++press)
        ASSERT_TRUE(FreeLibrary(loader::Load(FixturePath("counters").string())));

    std::ostringstream lines;
    lines << std::ifstream(log).rdbuf();
    EXPECT_EQ(lines.str(), "start-up\nshutdown\nstart-up\nshutdown\n");
}

#if !defined(_WIN32)
// "扫描完成" converted by iconv from UTF-8 into the codeset.
std::string ScanCompleteIn(const std::string& codeset)
{
    const std::unique_ptr<void, decltype(&iconv_close)> converter(iconv_open(codeset.c_str(), "UTF-8"), &iconv_close);
    if (converter.get() == reinterpret_cast<iconv_t>(-1))
        throw std::system_error(errno, std::generic_category(), "iconv_open " + codeset);
    std::string input = "\u626B\u63CF\u5B8C\u6210";
    std::string output(64, '\0');
    char* in = input.data();
    char* out = output.data();
    size_t inLeft = input.size();
    size_t outLeft = output.size();
    if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1))
        throw std::system_error(errno, std::generic_category(), "iconv to " + codeset);
    output.resize(output.size() - outLeft);
    return output;
}

class ChineseFixture : public testing::TestWithParam<const char*> {};

// The fixture picks its bytes by the locale's codeset at call time. Locales
// for the Chinese codesets are compiled into a private folder for the test.
TEST_P(ChineseFixture, ReturnsScanCompleteInTheLocalesCodeset)
{
    const std::string codeset = GetParam();
    const TempFolder folder;
    std::string localeName = "C.UTF-8";
    std::optional<ScopedEnvironment> localePath;
    if (codeset != "UTF-8") {
        if (!fs::exists(LOCALEDEF_PATH))
            GTEST_SKIP() << "localedef is not installed";
        localeName = "test." + codeset;
        // localedef warns about categories the POSIX source leaves out and then exits with 1.
        RunTool(LOCALEDEF_PATH, {"-c", "-i", "POSIX", "-f", codeset, (folder.path() / localeName).string()});
        localePath.emplace("LOCPATH", folder.path().string());
    }
    const ScopedLocale locale(localeName);
    if (!locale.active())
        GTEST_SKIP() << "no " << codeset << " locale could be made on this machine";
    ASSERT_EQ(std::string(nl_langinfo(CODESET)), codeset);

    const Library library(loader::Load(FixturePath("chinese").string()));
    const Entry entry = EntryOf(library);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::string(entry()), ScanCompleteIn(codeset));
}

INSTANTIATE_TEST_SUITE_P(Loader, ChineseFixture, testing::Values("UTF-8", "GB18030", "GBK", "GB2312"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

TEST(ChineseFixtureFallback, FallsBackToAsciiInOtherCodesets)
{
    const ScopedLocale locale("C");
    ASSERT_TRUE(locale.active());
    const Library library(loader::Load(FixturePath("chinese").string()));
    const Entry entry = EntryOf(library);
    ASSERT_NE(entry, nullptr);
    const std::string text = entry();
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << text;
}

#endif

}  // namespace

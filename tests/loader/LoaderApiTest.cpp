// The Windows-shaped calls on their own: bad arguments, and which names
// GetProcAddress resolves in a loaded library.

#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Fixtures.h"
#include "loader/Loader.h"

using testing::HasSubstr;

namespace {

struct Release {
    void operator()(HINSTANCE__* handle) const { FreeLibrary(handle); }
};
using Library = std::unique_ptr<HINSTANCE__, Release>;

TEST(LoaderApi, NullArgumentsAreRefusedWithoutCrashing)
{
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "CreatePDFFromTwain"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));

    const Library library(LoadLibraryA(FixturePath("ascii").c_str()));
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(GetProcAddress(library.get(), nullptr), nullptr);
}

// dlopen("") would hand back the running program, whose symbols are no library's exports.
TEST(LoaderApi, EmptyNameIsNotALibrary)
{
    EXPECT_THROW(loader::Load(""), loader::LoadError);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
}

TEST(LoaderApi, FailureReportsTheLinkerTextOrNull)
{
    const std::string missing = "/nonexistent-folder/Quilmet.Dll";
    try {
        loader::Load(missing);
        FAIL() << "loaded a library that does not exist";
    } catch (const loader::LoadError& error) {
        EXPECT_STREQ(error.what(), (missing + ": cannot open shared object file: No such file or directory").c_str());
    }
    EXPECT_EQ(LoadLibraryA(missing.c_str()), nullptr);
}

// Binding every symbol at load turns a library that cannot run into a load
// failure, instead of a crash when its entry point is called.
TEST(LoaderApi, UnresolvedSymbolFailsTheLoad)
{
    try {
        FreeLibrary(loader::Load(FixturePath("unresolved_symbol").string()));
        FAIL() << "loaded a library with an unresolved symbol";
    } catch (const loader::LoadError& error) {
        EXPECT_THAT(error.what(), HasSubstr("undefined symbol: QuilmetNowhere"));
    }
}

// A loaded library's exports stay out of the global scope, so nothing loaded
// later binds to them by accident.
TEST(LoaderApi, ExportsStayLocalToTheHandle)
{
    const Library library(loader::Load(FixturePath("ascii").string()));
    ASSERT_NE(GetProcAddress(library.get(), "CreatePDFFromTwain"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "CreatePDFFromTwain"), nullptr);
}

struct ExportCase {
    const char* fixture;
    const char* symbol;
    bool found;
};

void PrintTo(const ExportCase& exportCase, std::ostream* out)
{
    *out << exportCase.fixture << ": " << exportCase.symbol;
}

class Exports : public testing::TestWithParam<ExportCase> {};

TEST_P(Exports, GetProcAddressFindsOnlyTheLibrarysOwnExactName)
{
    const ExportCase& exportCase = GetParam();
    const Library library(LoadLibraryA(FixturePath(exportCase.fixture).c_str()));
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(GetProcAddress(library.get(), exportCase.symbol) != nullptr, exportCase.found);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, Exports,
    testing::Values(ExportCase{"ascii", "CreatePDFFromTwain", true},
                    ExportCase{"no_export", "CreatePDFFromTwain", false},
                    ExportCase{"no_export", "CreatePDF", true},
                    ExportCase{"wrong_case", "CreatePDFFromTwain", false},
                    ExportCase{"wrong_case", "createpdffromtwain", true},
                    ExportCase{"wrong_case", "CreatePdfFromTwain", true},
                    // A function of a library it depends on (here the C library) is not its export.
                    ExportCase{"counters", "getenv", false}),
    [](const testing::TestParamInfo<ExportCase>& info) {
        return std::string(info.param.fixture) + "_" + info.param.symbol;
    });

}  // namespace

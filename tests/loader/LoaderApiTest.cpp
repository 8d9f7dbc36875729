// The loader's calls on their own: bad arguments, the text of a failed load,
// and which names GetProcAddress resolves in a loaded library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "Fixtures.h"
#include "LibraryHandle.h"
#include "loader/Loader.h"

#if defined(_WIN32)
#include <winerror.h>

#include "SystemMessage.h"
#else
#include <dlfcn.h>
#endif

using testing::HasSubstr;

namespace {

using Library = testing_support::ScopedLibrary;

TEST(LoaderApi, NullArgumentsAreRefusedWithoutCrashing)
{
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "CreatePDFFromTwain"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));

    const Library library(LoadLibraryA(FixturePath("ascii").string().c_str()));
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(GetProcAddress(library.get(), nullptr), nullptr);
}

// dlopen("") would hand back the running program, whose symbols are no library's exports.
TEST(LoaderApi, EmptyNameIsNotALibrary)
{
    EXPECT_THROW(loader::Load(""), loader::LoadError);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
}

TEST(LoaderApi, FailureReportsTheSystemsTextOrNull)
{
    const std::string missing = "/nonexistent-folder/Quilmet.Dll";
#if defined(_WIN32)
    // ERROR_MOD_NOT_FOUND, in English "Module not found.", in the running
    // locale's language here.
    const std::string expected =
        "/nonexistent-folder/Quilmet.Dll: " + testing_support::SystemMessage(ERROR_MOD_NOT_FOUND);
#else
    const std::string expected =
        "/nonexistent-folder/Quilmet.Dll: cannot open shared object file: No such file or directory";
#endif
    try {
        loader::Load(missing);
        FAIL() << "loaded a library that does not exist";
    } catch (const loader::LoadError& error) {
        EXPECT_EQ(error.what(), expected);
    }
    EXPECT_EQ(LoadLibraryA(missing.c_str()), nullptr);
}

// A name with a NUL inside would reach the system cut short.
TEST(LoaderApi, NameWithNulIsRefused)
{
    try {
        loader::Load(std::string_view("Quilmet.Dll\0.txt", 16));
        FAIL() << "loaded a name holding a NUL";
    } catch (const loader::LoadError& error) {
        EXPECT_STREQ(error.what(), "invalid library name");
    }
}

#if !defined(_WIN32)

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
#endif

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
    const Library library(LoadLibraryA(FixturePath(exportCase.fixture).string().c_str()));
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(GetProcAddress(library.get(), exportCase.symbol) != nullptr, exportCase.found);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, Exports,
    testing::Values(ExportCase{"ascii", "CreatePDFFromTwain", true},
                    ExportCase{"no_export", "CreatePDFFromTwain", false}, ExportCase{"no_export", "CreatePDF", true},
                    ExportCase{"wrong_case", "CreatePDFFromTwain", false},
                    ExportCase{"wrong_case", "createpdffromtwain", true},
                    ExportCase{"wrong_case", "CreatePdfFromTwain", true},
                    // A function of a library it depends on (here the C run-time) is not its export.
                    ExportCase{"counters", "getenv", false}),
    [](const testing::TestParamInfo<ExportCase>& info) {
        return std::string(info.param.fixture) + "_" + info.param.symbol;
    });

}  // namespace

// The demo Quilmet.Dll of the Windows build, called from threads in each COM
// apartment: its one line names the apartment, the ANSI code page and its own
// file. Each case runs on a thread of its own, which leaves COM as it found it,
// so that no case sees an apartment that another one left behind.

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "LibraryHandle.h"

namespace {

using TextEntry = const char* (*)();

enum class Com { NotInitialised, ApartmentThreaded, Multithreaded };

struct Case {
    const char* name;
    Com com;
    const char* apartment;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// One call of the library, loaded by its full path, on a new thread that
// initialises COM as the case says; the text, or a line saying what failed.
std::string CallOnThread(Com com)
{
    std::string text;
    std::thread([&] {
        const bool initialised =
            com != Com::NotInitialised &&
            SUCCEEDED(CoInitializeEx(nullptr,
                                     com == Com::ApartmentThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED));
        if (com != Com::NotInitialised && !initialised) {
            text = "<CoInitializeEx failed>";
            return;
        }
        const testing_support::ScopedLibrary library(loader::api::LoadLibraryA(DEMO_LIBRARY));
        const auto entry =
            library ? testing_support::ExportOf<TextEntry>(library.get(), "CreatePDFFromTwain") : nullptr;
        const char* result = entry ? entry() : nullptr;
        text = library == nullptr  ? "<not loaded>"
               : entry == nullptr  ? "<no export>"
               : result == nullptr ? "<null>"
                                   : result;
        if (initialised)
            CoUninitialize();
    }).join();
    return text;
}

class DemoLibrary : public testing::TestWithParam<Case> {};

TEST_P(DemoLibrary, SaysWhatItSees)
{
    // The run's locale decides the code page (tests/demo/CMakeLists.txt).
    const char* codePage = std::getenv("DEMO_CODE_PAGE");
    ASSERT_NE(codePage, nullptr) << "DEMO_CODE_PAGE is not set";
    EXPECT_EQ(CallOnThread(GetParam().com), std::string("Quilmet demo: apartment ") + GetParam().apartment +
                                                ", code page " + codePage + ", loaded from " DEMO_LIBRARY_SEEN);
}

INSTANTIATE_TEST_SUITE_P(Apartments, DemoLibrary,
                         testing::Values(Case{"NoCom", Com::NotInitialised, "none"},
                                         Case{"SingleThreaded", Com::ApartmentThreaded, "STA"},
                                         Case{"Multithreaded", Com::Multithreaded, "MTA"}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A thread without COM of its own, while another thread of the process holds
// the multithreaded apartment, runs in that apartment implicitly.
TEST(DemoLibraryImplicit, ThreadWithoutComJoinsTheProcesssMultithreadedApartment)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const std::string text = CallOnThread(Com::NotInitialised);
    CoUninitialize();
    EXPECT_EQ(text.rfind("Quilmet demo: apartment MTA (implicit), code page ", 0), 0u) << text;
}

}  // namespace

// Libraries whose DllMain faults, when the process attaches them (inside
// LoadLibraryA) or detaches them (inside FreeLibrary). The system's loader
// runs DllMain under its own lock, so each case runs in a process of its own
// (a death test), with every step on a thread that must finish within a
// deadline: the load must fail with the load error, the release must come
// back with the library gone, a later load must work, and nothing may hang.

#include <winerror.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "Fixtures.h"
#include "LibraryHandle.h"
#include "SystemMessage.h"
#include "loader/Loader.h"
#include "loader/ProcessSettings.h"

namespace {

using namespace std::chrono_literals;
using Entry = const char* (*)();

constexpr auto kDeadline = 20s;
constexpr int kHung = 3;
constexpr int kThrew = 4;

// Runs the steps on a thread of their own and ends the process: with 0 and
// their text on standard error when they finish within the deadline, with
// kHung when they do not, and with kThrew when they throw.
[[noreturn]] void FinishWithinDeadline(const std::function<std::string()>& steps)
{
    std::packaged_task<std::string()> task(steps);
    std::future<std::string> result = task.get_future();
    std::thread(std::move(task)).detach();
    if (result.wait_for(kDeadline) != std::future_status::ready) {
        std::fputs("the steps did not finish within the deadline\n", stderr);
        std::_Exit(kHung);
    }
    try {
        std::fputs(result.get().c_str(), stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "threw: %s\n", error.what());
        std::_Exit(kThrew);
    }
    std::fflush(stderr);
    std::_Exit(0);
}

// A press of the ascii library after the faulting one: the loader still works.
std::string NextPress()
{
    const testing_support::ScopedLibrary library(loader::Load(FixturePath("ascii").string()));
    const auto entry = testing_support::ExportOf<Entry>(library.get(), "CreatePDFFromTwain");
    return std::string("next press: ") + (entry != nullptr ? entry() : "no entry") + "\n";
}

// Each case keeps the process's settings first, as the harness's start-up does.
std::string LoadFailingOnAttach(const std::string& fixture)
{
    loader::KeepProcessSettings();
    std::string seen;
    try {
        FreeLibrary(loader::Load(FixturePath(fixture).string()));
        seen = "loaded\n";
    } catch (const loader::LoadError& error) {
        seen = std::string("load error: ") + error.what() + "\n";
    }
    return seen + NextPress();
}

std::string ReleaseFailingOnDetach(const std::string& fixture)
{
    loader::KeepProcessSettings();
    const std::string path = FixturePath(fixture).string();
    FreeLibrary(loader::Load(path));
    return std::string("released; ") + (testing_support::IsLoaded(path) ? "still loaded" : "gone") + "\n" + NextPress();
}

// The fault inside the system's loader reaches the caller as
// ERROR_NOACCESS, in English "No access to memory location.".
TEST(DllMainFaultDeathTest, FaultWhileAttachingGivesTheLoadError)
{
    const std::string expected = "load error: " + FixturePath("crash_on_load").string() + ": " +
                                 testing_support::SystemMessage(ERROR_NOACCESS) +
                                 "\n"
                                 "next press: Hello from Quilmet\n";
    EXPECT_EXIT(FinishWithinDeadline([] { return LoadFailingOnAttach("crash_on_load"); }), testing::ExitedWithCode(0),
                testing::Eq(expected));
}

// An abort() there meets the same: the fault guard turns it into an exception
// of its own, 0xE0414254, which the system's loader catches as it catches the
// fault and gives as the load's error, a code with no message of the system's.
TEST(DllMainFaultDeathTest, AbortWhileAttachingGivesTheLoadError)
{
    const std::string expected = "load error: " + FixturePath("aborts_on_load").string() +
                                 ": error 3762373204\n"
                                 "next press: Hello from Quilmet\n";
    EXPECT_EXIT(FinishWithinDeadline([] { return LoadFailingOnAttach("aborts_on_load"); }), testing::ExitedWithCode(0),
                testing::Eq(expected));
}

TEST(DllMainFaultDeathTest, FaultOrAbortWhileDetachingStillReleasesTheLibrary)
{
    for (const char* fixture : {"crash_on_unload", "aborts_on_unload"}) {
        EXPECT_EXIT(FinishWithinDeadline([fixture] { return ReleaseFailingOnDetach(fixture); }),
                    testing::ExitedWithCode(0), "^released; gone\nnext press: Hello from Quilmet\n$")
            << fixture;
    }
}

}  // namespace

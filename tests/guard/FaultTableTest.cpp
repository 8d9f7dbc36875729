// The fault guard, driven the way the harness's handler drives it: load the
// library, resolve its entry point, make the guarded call, and release the
// library while the fault unwinds, before anyone reads the fault's text. The
// same cases run on every system; a few rows exist on one system only.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>

#include <fstream>
#endif

#include "LibraryPress.h"
#include "loader/Guard.h"

namespace fs = std::filesystem;
using namespace guard_tests;

namespace {

// Runs the function on a thread of its own and hands back its result.
template <typename Function>
auto OnNewThread(Function function)
{
    decltype(function()) result;
    std::thread([&] { result = function(); }).join();
    return result;
}

struct FaultCase {
    const char* fixture;
    const char* pattern;  // ECMAScript, matched against the whole text
};

void PrintTo(const FaultCase& faultCase, std::ostream* out)
{
    *out << faultCase.fixture;
}

const FaultCase kFaultCases[] = {
    {"read_null", "Access violation at address " ADDRESS " in module 'Quilmet\\.Dll'\\. Read of address " ZERO},
    {"write_null", "Access violation at address " ADDRESS " in module 'Quilmet\\.Dll'\\. Write of address " ZERO},
    // The instruction that faulted is the first one of the page it jumped to.
    {"execute_data", "Access violation at address (" ADDRESS ") in module 'Quilmet\\.Dll'\\. Execute of address \\1"},
    {"divide_by_zero", "Division by zero"},
    {"illegal_instruction", "Illegal instruction at address " ADDRESS " in module 'Quilmet\\.Dll'"},
    {"stack_overflow", "Stack overflow"},
    {"throws_chinese", "\xE6\x89\xAB\xE6\x8F\x8F\xE4\xBB\xAA\xE6\x9C\xAA\xE8\xBF\x9E\xE6\x8E\xA5"},
    {"throws_int", "Unknown exception in module 'Quilmet\\.Dll'"},
    {"throws_own_class", "Scanner jammed on page 3"},
    {"calls_abort", "Quilmet\\.Dll called abort\\(\\)"},
#if defined(_WIN32)
    // The runtime's last line on standard error before its abort().
    {"fails_assertion",
     "Quilmet\\.Dll called abort\\(\\): Assertion failed: scannerReady, file .*fails_assertion\\.cpp, line [0-9]+"},
    {"pure_virtual_call", "Quilmet\\.Dll called abort\\(\\): terminate called without an active exception"},
#else
    // The C library's message for the assertion, without the program's name.
    {"fails_assertion", "Quilmet\\.Dll called abort\\(\\): .*fails_assertion\\.cpp:[0-9]+: const char\\* "
                        "CreatePDFFromTwain\\(\\): Assertion `scannerReady' failed\\."},
    {"pure_virtual_call", "Quilmet\\.Dll called abort\\(\\)"},
#endif
#if defined(_WIN32)
    // Raised with RaiseException, which runs in a system module: the module
    // named is the one whose call was running.
    {"raises_code", "Exception 0xE0000001 in module 'Quilmet\\.Dll'"},
    {"throws_foreign_standard", "Exception of type 'quilmet::PaperJam' in module 'Quilmet\\.Dll': Paper jam in tray 2"},
    {"throws_foreign_object", "Exception of type 'ScanAborted' in module 'Quilmet\\.Dll'"},
#else
    {"truncated_file", "Bus error at address " ADDRESS " in module 'Quilmet\\.Dll'\\. Read of address " PAGE},
    // The host's strlen, in the C library, runs into the unreadable page.
    {"unterminated_text", "Access violation at address " ADDRESS " in module 'libc\\.so\\.6'\\. Read of address " PAGE},
#endif
};

enum class Caller { MainThread, NewThread };

class FaultTable : public testing::TestWithParam<std::tuple<FaultCase, Caller>> {};

TEST_P(FaultTable, FaultBecomesTextLibraryGoesAndTheNextCallWorks)
{
    const auto [faultCase, caller] = GetParam();
    const fs::path path = Fixture(faultCase.fixture);
    const auto fault = caller == Caller::MainThread ? FaultOf(path) : OnNewThread([&] { return FaultOf(path); });

    ASSERT_TRUE(fault.has_value()) << "the call returned text";
    EXPECT_TRUE(std::regex_match(*fault, std::regex(faultCase.pattern))) << *fault;
    EXPECT_FALSE(StillLoaded(path));
    EXPECT_EQ(Press(Fixture("ascii")), kGoodText);
}

INSTANTIATE_TEST_SUITE_P(Guard, FaultTable,
                         testing::Combine(testing::ValuesIn(kFaultCases),
                                          testing::Values(Caller::MainThread, Caller::NewThread)),
                         [](const testing::TestParamInfo<FaultTable::ParamType>& info) {
                             return std::string(std::get<0>(info.param).fixture) +
                                    (std::get<1>(info.param) == Caller::MainThread ? "" : "_on_new_thread");
                         });

TEST(CallForText, CopiesTheTextAndGivesNothingForNull)
{
    EXPECT_EQ(Press(Fixture("ascii")), kGoodText);
    EXPECT_EQ(Press(Fixture("null_text")), "");
    EXPECT_EQ(Press(Fixture("empty_text")), "");
    EXPECT_THROW(loader::CallForText(nullptr), std::invalid_argument);
}

// Each overflow uses up what the thread had to catch it with; the guard
// gives it back, so that the thread can overflow again and again.
TEST(StackOverflow, IsCaughtEveryTimeOnTheSameThread)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(FaultOf(Fixture("stack_overflow")).value_or("the press returned text"), "Stack overflow") << i;
    EXPECT_EQ(Press(Fixture("ascii")), kGoodText);
}

#if !defined(_WIN32)
// After a fault the thread's signals are blocked as they were when the call
// began: the fault's own signal, which the kernel blocked for the handler,
// no longer, and one the thread itself blocked still.
TEST(SignalMask, IsTheCallersAgainAfterAFault)
{
    const auto maskAfterFault = [] {
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &own, nullptr);
        const bool faulted = FaultOf(Fixture("read_null")).has_value();
        sigset_t after;
        sigemptyset(&after);
        pthread_sigmask(SIG_SETMASK, nullptr, &after);
        return std::tuple(faulted, sigismember(&after, SIGSEGV) == 1, sigismember(&after, SIGUSR2) == 1);
    };
    const auto [faulted, segvBlocked, ownBlocked] = OnNewThread(maskAfterFault);
    EXPECT_TRUE(faulted);
    EXPECT_FALSE(segvBlocked);
    EXPECT_TRUE(ownBlocked);
}
#endif

// What a run of faults could leave behind: on Linux file descriptors and
// mappings, which must come back exactly; on Windows handles and committed
// memory, which the system's own bookkeeping moves a little.
#if defined(_WIN32)
// The value the next handle gets: the system hands out the lowest free one,
// so it climbs with every handle left open. Counted this way as well as by
// GetProcessHandleCount, which Wine answers with 0.
std::uintptr_t NextHandleValue()
{
    const HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(probe);
    return reinterpret_cast<std::uintptr_t>(probe);
}

// Every committed byte of the address space, images and mappings included,
// by VirtualQuery, since Wine leaves the process's memory counters at 0.
std::size_t CommittedBytes()
{
    std::size_t committed = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) != 0; at += region.RegionSize) {
        if (region.State == MEM_COMMIT)
            committed += region.RegionSize;
        if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < at)
            break;
    }
    return committed;
}

struct Resources {
    DWORD handles = 0;
    std::uintptr_t nextHandle = 0;
    std::size_t committed = 0;

    static Resources Take()
    {
        Resources now;
        GetProcessHandleCount(GetCurrentProcess(), &now.handles);
        now.nextHandle = NextHandleValue();
        now.committed = CommittedBytes();
        return now;
    }

    std::string Describe() const
    {
        return std::to_string(handles) + " handles, next handle " + std::to_string(nextHandle) + ", " +
               std::to_string(committed / 1024) + " KiB committed";
    }

    void ExpectNoMoreThan(const Resources& before) const
    {
        EXPECT_LE(handles, before.handles + 16);
        EXPECT_LE(nextHandle, before.nextHandle + 16 * 4);
        EXPECT_LE(committed, before.committed + 8 * 1024 * 1024);
    }
};
#else
std::size_t CountEntries(const fs::path& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

std::size_t CountLines(const fs::path& file)
{
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
        ++count;
    return count;
}

struct Resources {
    std::size_t descriptors = 0;
    std::size_t mappings = 0;

    static Resources Take() { return {CountEntries("/proc/self/fd"), CountLines("/proc/self/maps")}; }

    std::string Describe() const
    {
        return std::to_string(descriptors) + " descriptors, " + std::to_string(mappings) + " mappings";
    }

    void ExpectNoMoreThan(const Resources& before) const
    {
        EXPECT_EQ(descriptors, before.descriptors);
        EXPECT_EQ(mappings, before.mappings);
    }
};
#endif

// The fault cases a run of presses goes through. On Windows, a fixture that
// throws a C++ exception of our own compiler, or calls a pure virtual
// function, carries that compiler's runtime linked in, and each load of it
// leaves 4 handles and about 75 KiB behind, pressed on its own with no fault
// guard involved: those rows are left out.
std::vector<FaultCase> CasesForARun()
{
    std::vector<FaultCase> cases;
    for (const FaultCase& faultCase : kFaultCases) {
#if defined(_WIN32)
        const std::string fixture = faultCase.fixture;
        if ((fixture.starts_with("throws_") && !fixture.starts_with("throws_foreign")) ||
            fixture == "pure_virtual_call")
            continue;
#endif
        cases.push_back(faultCase);
    }
    return cases;
}

// Every fault kind in turn, every 100th press on a thread of its own, so that
// a thread's means to catch its overflow that outlived the thread shows too.
// What settles once (the first fault of each kind, on the main thread and on
// a new one) settles before the count begins.
TEST(Resources, ThousandFaultsLeaveTheProcessAsItWas)
{
    const std::vector<FaultCase> cases = CasesForARun();
    const auto pressOnce = [&](std::size_t i, bool onNewThread) {
        const fs::path path = Fixture(cases[i % cases.size()].fixture);
        const auto fault = onNewThread ? OnNewThread([&] { return FaultOf(path); }) : FaultOf(path);
        ASSERT_TRUE(fault.has_value()) << path;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        pressOnce(i, false);
        pressOnce(i, true);
    }

    const Resources before = Resources::Take();
    for (std::size_t i = 0; i < 1000; ++i) {
        pressOnce(i, i % 100 == 0);
        if (HasFatalFailure())
            return;
    }
    const Resources after = Resources::Take();
    RecordProperty("resources", before.Describe() + " -> " + after.Describe());
    std::printf("before: %s\nafter:  %s\n", before.Describe().c_str(), after.Describe().c_str());
    after.ExpectNoMoreThan(before);
    EXPECT_EQ(Press(Fixture("ascii")), kGoodText);
}

}  // namespace

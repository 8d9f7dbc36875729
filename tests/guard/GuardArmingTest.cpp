// What libraries do to a process that the fault guard must outlast: they
// replace its signal handlers or the thread's alternate signal stack, leave a
// thread running into their unloaded code, or overwrite their own file. Each
// case runs in a child process, since without the guard holding up it ends
// the process.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "LibraryPress.h"
#include "TempFolder.h"

namespace fs = std::filesystem;
using testing_support::ChildOutcome;
using testing_support::RunInChild;
using namespace guard_tests;

namespace {

constexpr char kReadNull[] =
    "Access violation at address " ADDRESS " in module 'Quilmet\\.Dll'\\. Read of address 0{16}";

void ReadAddressZero()
{
    __asm__ volatile("movq 0, %%rax" ::: "rax", "memory");
}

struct ChangeCase {
    const char* name;
    const char* changer;  // The fixture that changes what the guard relies on.
    const char* changerText;
    const char* crash;  // The fixture pressed next.
    const char* fault;  // ECMAScript, matched against the whole fault text.
};

void PrintTo(const ChangeCase& changeCase, std::ostream* out)
{
    *out << changeCase.name;
}

const ChangeCase kChangeCases[] = {
    {"own_segv_handler", "own_segv_handler", "Quilmet handles its own crashes", "read_null", kReadNull},
    {"default_actions", "resets_fault_handlers", "Quilmet reset the fault signals", "read_null", kReadNull},
    {"own_alternate_stack", "own_alternate_stack", "Quilmet brought its own signal stack", "stack_overflow",
     "Stack overflow"},
    {"alternate_stack_off", "disables_alternate_stack", "Quilmet switched the signal stack off", "stack_overflow",
     "Stack overflow"},
};

class LibraryChangesTheGuard : public testing::TestWithParam<ChangeCase> {};

// The guard is armed again before the next call.
TEST_P(LibraryChangesTheGuard, TheNextPressStillTurnsItsFaultIntoText)
{
    const ChangeCase changeCase = GetParam();
    const ChildOutcome end = RunInChild(
        [changeCase] {
            if (Press(Fixture(changeCase.changer)) != changeCase.changerText)
                _exit(71);
            return FaultOf(Fixture(changeCase.crash)).value_or("the press returned text");
        },
        kChildTimeLimit);
    ASSERT_TRUE(end.exited && end.exitCode == 0) << Describe(end);
    EXPECT_TRUE(std::regex_match(end.report, std::regex(changeCase.fault))) << end.report;
}

// The guard is armed again as soon as the changing call is over, so that a
// fault outside any call meets the guard's handler, not the unloaded library's.
TEST_P(LibraryChangesTheGuard, AHostFaultAfterwardsStillEndsWithTheLine)
{
    const ChangeCase changeCase = GetParam();
    const ChildOutcome end = RunInChild(
        [changeCase] {
            if (Press(Fixture(changeCase.changer)) != changeCase.changerText)
                _exit(71);
            ReadAddressZero();
        },
        kChildTimeLimit);
    EXPECT_EQ(end.signal, SIGSEGV) << Describe(end);
    EXPECT_TRUE(
        std::regex_match(end.output, std::regex("guard_tests: fatal fault outside a library call: Access violation at "
                                                "address " ADDRESS " in module 'guard_tests'\\. Read of address 0{16}; "
                                                "the library last released was Quilmet\\.Dll\n")))
        << end.output;
}

INSTANTIATE_TEST_SUITE_P(Guard, LibraryChangesTheGuard, testing::ValuesIn(kChangeCases),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

void HostHandler(int /*signal*/)
{
    static const char line[] = "the host's handler ran\n";
    write(STDERR_FILENO, line, sizeof line - 1);
    _exit(0);
}

// A fault outside the guard goes to the handler the host had before the
// guard's, never to one a library installed since.
TEST(LibraryChangesTheGuard, FaultsOutsideStillGoToTheHostsOwnHandler)
{
    struct sigaction current {};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &current), 0);
    if (current.sa_handler != SIG_DFL)
        GTEST_SKIP() << "the guard is already in use in this process; run this test on its own, as ctest does";
    const ChildOutcome end = RunInChild(
        [] {
            struct sigaction host {};
            host.sa_handler = HostHandler;
            sigemptyset(&host.sa_mask);
            sigaction(SIGSEGV, &host, nullptr);
            if (Press(Fixture("ascii")) != kGoodText || Press(Fixture("own_segv_handler")).empty())
                _exit(71);
            ReadAddressZero();
        },
        kChildTimeLimit);
    EXPECT_TRUE(end.exited && end.exitCode == 0) << Describe(end);
    EXPECT_EQ(end.output, "the host's handler ran\n");
}

// A thread the library left running returns into its unloaded code: the
// process ends by SIGSEGV with one line naming the fault and the library.
TEST(ThreadLeftRunning, EndsTheProcessWithOneLineAfterTheRelease)
{
    const ChildOutcome end = RunInChild(
        [] {
            if (Press(Fixture("thread_left_running")) != "Quilmet left a thread running")
                _exit(71);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            _exit(72);  // The thread did not crash.
        },
        kChildTimeLimit);
    EXPECT_EQ(end.signal, SIGSEGV) << Describe(end);
    EXPECT_TRUE(
        std::regex_match(end.output, std::regex("guard_tests: fatal fault outside a library call: Access violation at "
                                                "address (" ADDRESS ") in module 'unknown'\\. Execute of address \\1; "
                                                "the library last released was Quilmet\\.Dll\n")))
        << end.output;
}

// Naming the fault reads nothing of the library, whose file (a copy here) it
// overwrote in place just before the fault.
TEST(OverwrittenFile, TheFaultIsStillNamedAndTheLibraryReleased)
{
    const TempFolder folder;
    const fs::path copy = folder.path() / "Quilmet.Dll";
    fs::copy_file(Fixture("overwrites_own_file"), copy);
    const ChildOutcome end = RunInChild(
        [copy] {
            const std::string fault = FaultOf(copy).value_or("the press returned text");
            return StillLoaded(copy) ? "still loaded after: " + fault : fault;
        },
        kChildTimeLimit);
    ASSERT_TRUE(end.exited && end.exitCode == 0) << Describe(end);
    EXPECT_TRUE(std::regex_match(end.report, std::regex(kReadNull))) << end.report;
}

}  // namespace

// The fault guard in a process of its own: faults outside a guarded call,
// signals sent by a process, crashes in a library's start-up or shutdown,
// and thread cancellation through a guarded call.

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LibraryPress.h"
#include "loader/Guard.h"
#include "loader/Loader.h"

namespace fs = std::filesystem;
using testing_support::ChildOutcome;
using testing_support::RunInChild;
using namespace guard_tests;

namespace {

// Faults raised in the test's own code, written in assembly so that no
// compiler or sanitizer turns them into something else.
void ReadAddressZero()
{
    __asm__ volatile("movq 0, %%rax" ::: "rax", "memory");
}

void DivideByZero()
{
    __asm__ volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
}

void IllegalInstruction()
{
    __asm__ volatile("ud2");
}

struct OutsideCase {
    const char* name;
    void (*fault)();
    int signal;
    const char* line;  // ECMAScript, matched against all that the process wrote
};

void PrintTo(const OutsideCase& outsideCase, std::ostream* out)
{
    *out << outsideCase.name;
}

class FaultOutsideTheGuard : public testing::TestWithParam<OutsideCase> {};

// Once the guard is in use, a fault in the host's own code still ends the
// process by its signal, with one line that names the fault and the library
// last released.
TEST_P(FaultOutsideTheGuard, KillsTheProcessBySignalWithOneLine)
{
    const OutsideCase outsideCase = GetParam();
    const ChildOutcome end = RunInChild(
        [outsideCase] {
            if (Press(Fixture("ascii")) != kGoodText)
                _exit(71);
            outsideCase.fault();
        },
        kChildTimeLimit);
    EXPECT_EQ(end.signal, GetParam().signal) << Describe(end);
    EXPECT_TRUE(std::regex_match(end.output, std::regex(outsideCase.line))) << end.output;
}

INSTANTIATE_TEST_SUITE_P(
    Guard, FaultOutsideTheGuard,
    testing::Values(OutsideCase{"read", ReadAddressZero, SIGSEGV,
                                "guard_tests: fatal fault outside a library call: Access violation at address " ADDRESS
                                " in module 'guard_tests'\\. Read of address 0{16}; the library last released was "
                                "Quilmet\\.Dll\n"},
                    OutsideCase{"divide", DivideByZero, SIGFPE,
                                "guard_tests: fatal fault outside a library call: Division by zero; the library last "
                                "released was Quilmet\\.Dll\n"},
                    OutsideCase{
                        "ud2", IllegalInstruction, SIGILL,
                        "guard_tests: fatal fault outside a library call: Illegal instruction at address " ADDRESS
                        " in module 'guard_tests'; the library last released was Quilmet\\.Dll\n"}),
    [](const testing::TestParamInfo<OutsideCase>& info) { return info.param.name; });

// A fault while a library is loaded but not called names it as the one last loaded.
TEST(FaultOutsideTheGuard, WhileALibraryIsLoadedNamesItAsLastLoaded)
{
    const ChildOutcome end = RunInChild(
        [] {
            if (Press(Fixture("ascii")) != kGoodText || LoadLibraryA(Fixture("counters").c_str()) == nullptr)
                _exit(71);
            ReadAddressZero();
        },
        kChildTimeLimit);
    EXPECT_EQ(end.signal, SIGSEGV) << Describe(end);
    EXPECT_TRUE(
        std::regex_match(end.output, std::regex("guard_tests: fatal fault outside a library call: Access violation at "
                                                "address " ADDRESS " in module 'guard_tests'\\. Read of address 0{16}; "
                                                "the library last loaded was Quilmet\\.Dll\n")))
        << end.output;
}

// An entry point of the test's own that starts a thread, which faults while
// the calling thread is inside the guarded call.
const char* FaultOnAnotherThread()
{
    std::thread(ReadAddressZero).join();
    return "the other thread survived";
}

TEST(FaultOnAnotherThread, IsNotTheGuardedCallsAndKillsTheProcess)
{
    const ChildOutcome end = RunInChild([] { loader::CallForText(FaultOnAnotherThread); }, kChildTimeLimit);
    EXPECT_EQ(end.signal, SIGSEGV) << Describe(end);
}

// How the test's own entry point sends a fault signal to its own process.
enum class Sender { Kill, Sigqueue, Raise };

struct SentCase {
    int signal;
    Sender sender;
};

SentCase g_sent{};

const char* SendSignalToSelf()
{
    switch (g_sent.sender) {
    case Sender::Kill:
        kill(getpid(), g_sent.signal);
        break;
    case Sender::Sigqueue:
        sigqueue(getpid(), g_sent.signal, sigval{});
        break;
    case Sender::Raise:
        raise(g_sent.signal);
        break;
    }
    return "the signal was taken for a fault and ignored";
}

class SentSignal : public testing::TestWithParam<SentCase> {};

// A fault signal that a process sends is not a fault, even when it arrives
// during a guarded call: it keeps its default action.
TEST_P(SentSignal, DuringAGuardedCallKeepsItsDefaultAction)
{
    const SentCase sentCase = GetParam();
    const ChildOutcome end = RunInChild(
        [sentCase] {
            g_sent = sentCase;
            loader::CallForText(SendSignalToSelf);
        },
        kChildTimeLimit);
    EXPECT_EQ(end.signal, GetParam().signal) << Describe(end);
}

std::vector<SentCase> AllSentCases()
{
    std::vector<SentCase> cases;
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        for (const Sender sender : {Sender::Kill, Sender::Sigqueue, Sender::Raise})
            cases.push_back({signal, sender});
    }
    // The thread's own raise(SIGABRT) is how abort() ends a call; sent any
    // other way, the signal keeps its action.
    for (const Sender sender : {Sender::Kill, Sender::Sigqueue})
        cases.push_back({SIGABRT, sender});
    return cases;
}

std::string SentCaseName(const testing::TestParamInfo<SentCase>& info)
{
    const char* const senders[] = {"kill", "sigqueue", "raise"};
    return std::string(sigabbrev_np(info.param.signal)) + "_" + senders[static_cast<int>(info.param.sender)];
}

INSTANTIATE_TEST_SUITE_P(Guard, SentSignal, testing::ValuesIn(AllSentCases()), SentCaseName);

struct PhaseCase {
    const char* fixture;
    const char* phase;
    bool guardInUse;      // whether a guarded call was made before
    int signal;           // the signal the process dies of
    const char* pattern;  // ECMAScript: the fault's words in the line
};

void PrintTo(const PhaseCase& phaseCase, std::ostream* out)
{
    *out << phaseCase.fixture;
}

class PhaseCrash : public testing::TestWithParam<PhaseCase> {};

// A crash or an abort() in the library's start-up or shutdown cannot be
// survived: the process ends at once, by the fault's signal, with one line
// naming the library and the fault.
TEST_P(PhaseCrash, EndsTheProcessWithOneLine)
{
    const PhaseCase phaseCase = GetParam();
    const ChildOutcome end = RunInChild(
        [phaseCase] {
            if (phaseCase.guardInUse && Press(Fixture("ascii")) != kGoodText)
                _exit(71);
            Press(Fixture(phaseCase.fixture));
        },
        kChildTimeLimit);
    EXPECT_EQ(end.signal, phaseCase.signal) << Describe(end);
    const std::regex line(std::string("Quilmet\\.Dll crashed in its ") + phaseCase.phase + ": " + phaseCase.pattern +
                          "\n");
    EXPECT_TRUE(std::regex_match(end.output, line)) << end.output;
}

constexpr char kReadOfNull[] =
    "Access violation at address " ADDRESS " in module 'Quilmet\\.Dll'\\. Read of address 0{16}";
constexpr char kAbortCalled[] = "Quilmet\\.Dll called abort\\(\\)";

INSTANTIATE_TEST_SUITE_P(Guard, PhaseCrash,
                         testing::Values(PhaseCase{"crash_on_load", "start-up", false, SIGSEGV, kReadOfNull},
                                         PhaseCase{"crash_on_load", "start-up", true, SIGSEGV, kReadOfNull},
                                         PhaseCase{"crash_on_unload", "shutdown", false, SIGSEGV, kReadOfNull},
                                         PhaseCase{"crash_on_unload", "shutdown", true, SIGSEGV, kReadOfNull},
                                         PhaseCase{"aborts_on_load", "start-up", true, SIGABRT, kAbortCalled},
                                         PhaseCase{"aborts_on_unload", "shutdown", true, SIGABRT, kAbortCalled}),
                         [](const testing::TestParamInfo<PhaseCase>& info) {
                             return std::string(info.param.fixture) + (info.param.guardInUse ? "_after_a_call" : "");
                         });

bool g_returned = false;

const char* ExitThread()
{
    pthread_exit(nullptr);
}

// Thread cancellation unwinds through the guarded call rather than being
// turned into a LibraryFault; swallowing it would abort the process.
TEST(ForcedUnwind, PassesThroughTheGuardedCall)
{
    const ChildOutcome end = RunInChild(
        [] {
            std::thread([] {
                try {
                    loader::CallForText(ExitThread);
                } catch (const loader::LibraryFault&) {
                }
                g_returned = true;
            }).join();
            if (g_returned)
                _exit(72);
            // The calling thread's guard still works after the other thread left.
            if (!FaultOf(Fixture("read_null")))
                _exit(73);
        },
        kChildTimeLimit);
    EXPECT_TRUE(end.exited) << Describe(end);
    EXPECT_EQ(end.exitCode, 0) << Describe(end);
}

}  // namespace

// The fault guard, driven the way the harness's handler drives it: load the
// library, resolve its entry point, make the guarded call, and release the
// library while the fault unwinds, before anyone reads the fault's text.

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
    {"read_null", "Access violation at address " ADDRESS " in module 'Quilmet\\.Dll'\\. Read of address 0{16}"},
    {"write_null", "Access violation at address " ADDRESS " in module 'Quilmet\\.Dll'\\. Write of address 0{16}"},
    // The instruction that faulted is the first one of the page it jumped to.
    {"execute_data", "Access violation at address (" ADDRESS ") in module 'Quilmet\\.Dll'\\. Execute of address \\1"},
    {"divide_by_zero", "Division by zero"},
    {"illegal_instruction", "Illegal instruction at address " ADDRESS " in module 'Quilmet\\.Dll'"},
    {"stack_overflow", "Stack overflow"},
    {"truncated_file", "Bus error at address " ADDRESS " in module 'Quilmet\\.Dll'\\. Read of address " PAGE},
    // The host's strlen, in the C library, runs into the unreadable page.
    {"unterminated_text", "Access violation at address " ADDRESS " in module 'libc\\.so\\.6'\\. Read of address " PAGE},
    {"throws_chinese", "\xE6\x89\xAB\xE6\x8F\x8F\xE4\xBB\xAA\xE6\x9C\xAA\xE8\xBF\x9E\xE6\x8E\xA5"},
    {"throws_int", "Unknown exception in module 'Quilmet\\.Dll'"},
    {"throws_own_class", "Scanner jammed on page 3"},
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

// Every fault kind in turn, every 100th press on a thread of its own, so that
// a thread's alternate signal stack that outlived the thread shows too.
TEST(Resources, ThousandFaultsLeaveDescriptorsAndMappingsAsTheyWere)
{
    const auto pressOnce = [](int i) {
        const fs::path path = Fixture(kFaultCases[i % std::size(kFaultCases)].fixture);
        const auto fault = i % 100 == 0 ? OnNewThread([&] { return FaultOf(path); }) : FaultOf(path);
        ASSERT_TRUE(fault.has_value()) << path;
    };
    for (int i = 0; i < static_cast<int>(std::size(kFaultCases)); ++i)
        pressOnce(i);
    pressOnce(0);

    const std::size_t descriptors = CountEntries("/proc/self/fd");
    const std::size_t mappings = CountLines("/proc/self/maps");
    for (int i = 0; i < 1000; ++i) {
        pressOnce(i);
        if (HasFatalFailure())
            return;
    }
    RecordProperty("descriptors", std::to_string(descriptors) + " -> " + std::to_string(CountEntries("/proc/self/fd")));
    RecordProperty("mappings", std::to_string(mappings) + " -> " + std::to_string(CountLines("/proc/self/maps")));
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(CountLines("/proc/self/maps"), mappings);
    EXPECT_EQ(Press(Fixture("ascii")), kGoodText);
}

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
                    OutsideCase{"ud2", IllegalInstruction, SIGILL,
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
    EXPECT_TRUE(std::regex_match(end.output,
                                 std::regex("guard_tests: fatal fault outside a library call: Access violation at "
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
    bool guardInUse;  // whether a guarded call was made before
};

void PrintTo(const PhaseCase& phaseCase, std::ostream* out)
{
    *out << phaseCase.fixture;
}

class PhaseCrash : public testing::TestWithParam<PhaseCase> {};

// A crash in the library's start-up or shutdown cannot be survived: the
// process ends at once, by the fault's signal, with one line naming the
// library and the fault.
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
    EXPECT_EQ(end.signal, SIGSEGV) << Describe(end);
    const std::regex line(std::string("Quilmet\\.Dll crashed in its ") + GetParam().phase +
                          ": Access violation at address " ADDRESS
                          " in module 'Quilmet\\.Dll'\\. Read of address 0{16}\n");
    EXPECT_TRUE(std::regex_match(end.output, line)) << end.output;
}

INSTANTIATE_TEST_SUITE_P(Guard, PhaseCrash,
                         testing::Values(PhaseCase{"crash_on_load", "start-up", false},
                                         PhaseCase{"crash_on_load", "start-up", true},
                                         PhaseCase{"crash_on_unload", "shutdown", false},
                                         PhaseCase{"crash_on_unload", "shutdown", true}),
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

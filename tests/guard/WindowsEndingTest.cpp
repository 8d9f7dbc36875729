// Calls that would end the process, made by a library inside its call on the
// calling thread: each comes back from loader::CallForText as a LibraryFault
// that names the call, the library is released as after any fault, and the
// process goes on to the next press. The C runtime's calls are made through
// msvcrt.dll, which MinGW's modules share with the harness, and through
// ucrtbase.dll, the runtime of a library built with the other common Windows
// compiler (the ucrt_* fixtures). The two that cannot be unwound end the
// process, each in a child process of its own (death tests): TerminateProcess
// after one line on standard error, __fastfail with its status.
//
// Every press is made as the harness makes it, after the process's settings
// were taken as the harness's own at start-up.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "LibraryPress.h"
#include "loader/ProcessSettings.h"

using namespace guard_tests;

namespace {

class HarnessStartUp : public testing::Environment {
public:
    void SetUp() override { loader::KeepProcessSettings(); }
};

// Registered before main runs, so that every test, and every death test's
// child, starts as the harness does.
const testing::Environment* const kStartUp = testing::AddGlobalTestEnvironment(new HarnessStartUp);

struct EndingCase {
    const char* fixture;
    const char* text;  // the LibraryFault's what(), exactly
};

void PrintTo(const EndingCase& endingCase, std::ostream* out)
{
    *out << endingCase.fixture;
}

const EndingCase kEndingCases[] = {
    {"calls_exit_process", "Quilmet.Dll called ExitProcess(7)"},
    {"calls_exit", "Quilmet.Dll called exit(7)"},
    {"calls_underscore_exit", "Quilmet.Dll called _exit(7)"},
    {"calls_exit_thread", "Quilmet.Dll called ExitThread(7) on the harness's thread"},
    {"ucrt_abort", "Quilmet.Dll called abort()"},
    {"ucrt_exit", "Quilmet.Dll called exit(7)"},
    // The same words as msvcrt's report of a failed assert (FaultTableTest).
    {"ucrt_assert", "Quilmet.Dll called abort(): Assertion failed: scannerReady, file ucrt_assert.cpp, line 17"},
    {"ucrt_purecall", "Quilmet.Dll called abort(): pure virtual function call"},
    {"ucrt_invalid_parameter", "Quilmet.Dll called abort(): invalid parameter passed to a C runtime function"},
};

// Which thread presses: the test's main thread, as the harness's own, or a
// thread started for the press.
enum class Caller { MainThread, NewThread };

void PrintTo(Caller caller, std::ostream* out)
{
    *out << (caller == Caller::MainThread ? "on the test's main thread" : "on a new thread");
}

// The text of the fault that a press of the fixture raised, read after the
// release; "the press returned text" or "the press ended its thread" when it
// raised none.
std::string FaultText(const char* fixture, Caller caller)
{
    const auto press = [fixture] { return FaultOf(Fixture(fixture)).value_or("the press returned text"); };
    if (caller == Caller::MainThread)
        return press();
    // Left as it is when the thread ends inside the press.
    std::string text = "the press ended its thread";
    std::thread([&] { text = press(); }).join();
    return text;
}

// The fault's text, the release, and a good press after it.
void ExpectEndedCallTurnedIntoFault(const EndingCase& endingCase, Caller caller)
{
    EXPECT_EQ(FaultText(endingCase.fixture, caller), endingCase.text);
    EXPECT_FALSE(StillLoaded(Fixture(endingCase.fixture))) << "still loaded after its release";
    EXPECT_EQ(Press(Fixture("ascii")), kGoodText);
}

class EndingCall : public testing::TestWithParam<std::tuple<EndingCase, Caller>> {};

TEST_P(EndingCall, BecomesTheFaultOfTheCall)
{
    const auto [endingCase, caller] = GetParam();
    ExpectEndedCallTurnedIntoFault(endingCase, caller);
}

INSTANTIATE_TEST_SUITE_P(Guard, EndingCall,
                         testing::Combine(testing::ValuesIn(kEndingCases),
                                          testing::Values(Caller::MainThread, Caller::NewThread)),
                         [](const testing::TestParamInfo<EndingCall::ParamType>& info) {
                             return std::string(std::get<0>(info.param).fixture) +
                                    (std::get<1>(info.param) == Caller::MainThread ? "" : "_on_new_thread");
                         });

// The harness presses one library after another in one process: what one of
// these calls leaves behind (a runtime half shut down, a thread half gone)
// must not break the next. CTest runs each case above in a process of its
// own, so the whole table runs once more here in one.
TEST(EndingCalls, TheWholeTableRunsInOneProcess)
{
    for (const EndingCase& endingCase : kEndingCases) {
        SCOPED_TRACE(endingCase.fixture);
        ExpectEndedCallTurnedIntoFault(endingCase, Caller::MainThread);
    }
}

// A press in a child process of its own that the fixture ends: the child's
// exit status and all it wrote to standard error are the death test's.
void PressToTheEnd(const char* fixture)
{
    Press(Fixture(fixture));
}

// __fastfail raises nothing that a handler of the process could see, on
// Windows as under Wine: the system ends the process with
// STATUS_STACK_BUFFER_OVERRUN and no code of the process runs. The line that
// names the library comes from the harness's watching process once this one
// has ended, which a death test does not wait for; e2e.wine.UnseenEnding
// reads it.
TEST(EndingCallDeathTest, FastFailEndsTheProcessWithItsStatus)
{
    EXPECT_EXIT(PressToTheEnd("calls_fastfail"), testing::ExitedWithCode(static_cast<int>(0xC0000409)), ".*");
}

// The library asks for status 0, which would say that the harness ended
// well; the process ends with 1 instead.
TEST(EndingCallDeathTest, TerminateProcessEndsTheProcessAfterOneLine)
{
    EXPECT_EXIT(PressToTheEnd("calls_terminate_process"), testing::ExitedWithCode(1),
                testing::Eq("guard_ending_tests: Quilmet.Dll called TerminateProcess(0) during the call\n"));
}

}  // namespace

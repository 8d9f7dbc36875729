// The form window's command state, the same for every backend: one command at
// a time, and a close or an end of the message loop asked for during the
// command held until it is over. A fake window stands in for a backend's and
// writes down what it is asked to do.

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FormWindowBase.h"

namespace {

using forms::AfterCommand;
using forms::Request;
using Events = std::vector<std::string>;

// Each backend action is recorded as a string in events, so a test can compare the exact order.
// The constructor hooks EndLoop to a close that goes ahead, so each "closed" is followed by "loop
// ended".
class FakeWindow : public forms::FormWindowBase {
public:
    FakeWindow()
    {
        EndLoopOnClose([this] { EndLoop(); });
    }

    // A close as a backend's window carries one out: it asks first.
    void Close()
    {
        // AskToClose returns Held while a command runs. The held close is carried out only after
        // the command, when the base's DoClose calls back into Close and it is now allowed to go
        // ahead.
        if (AskToClose() == Request::Held) {
            events.emplace_back("close held");
            return;
        }
        events.emplace_back("closed");
        Closed();
    }

    // An end of the loop as a backend that holds it during a command asks for one.
    void EndLoop() { events.emplace_back(HoldLoopEnd() == Request::Held ? "loop end held" : "loop ended"); }

    void ShowPlaced() override { events.emplace_back("shown"); }

    Events events;
    AfterCommand after = AfterCommand::WindowKept;

private:
    void DoRunCommand(const std::function<void()>& command) override
    {
        // "guarded, running" shows that the base has already marked the command as running when it
        // calls DoRunCommand.
        events.emplace_back(CommandRunning() ? "guarded, running" : "guarded, idle");
        command();
        events.emplace_back("guard lifted");
    }
    AfterCommand DoAfterCommand() override
    {
        events.emplace_back("after command");
        // Returning WindowGone makes the base drop the held close and the held loop end (see
        // "gone_window_not_closed").
        return after;
    }
    void DoClose() override { Close(); }
};

// What a command asks of its window while it runs.
enum class Step { Close, EndLoop, Command };

struct CommandCase {
    const char* name;
    std::vector<Step> steps;
    AfterCommand after;
    Events expected;
};

void PrintTo(const CommandCase& c, std::ostream* out)
{
    *out << c.name;
}

class RunCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(RunCommand, HoldsWhatTheCommandAsksForUntilItIsOver)
{
    FakeWindow window;
    window.after = GetParam().after;
    // A nested RunCommand inside a running command is dropped without running
    // ("second_command_dropped"). Repeated held closes produce a single "closed".
    window.RunCommand([&] {
        for (const Step step : GetParam().steps) {
            if (step == Step::Close)
                window.Close();
            else if (step == Step::EndLoop)
                window.EndLoop();
            else
                window.RunCommand([&] { window.events.emplace_back("second command ran"); });
        }
    });
    EXPECT_EQ(window.events, GetParam().expected);
    EXPECT_FALSE(window.CommandRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCommand,
    testing::Values(
        CommandCase{
            "nothing_asked", {}, AfterCommand::WindowKept, {"guarded, running", "guard lifted", "after command"}},
        CommandCase{"close_after_the_command",
                    {Step::Close},
                    AfterCommand::WindowKept,
                    {"guarded, running", "close held", "guard lifted", "after command", "closed", "loop ended"}},
        CommandCase{
            "two_closes_close_once",
            {Step::Close, Step::Close},
            AfterCommand::WindowKept,
            {"guarded, running", "close held", "close held", "guard lifted", "after command", "closed", "loop ended"}},
        CommandCase{"loop_ends_after_the_command",
                    {Step::EndLoop},
                    AfterCommand::WindowKept,
                    {"guarded, running", "loop end held", "guard lifted", "after command", "loop ended"}},
        CommandCase{"loop_end_before_close",
                    {Step::Close, Step::EndLoop},
                    AfterCommand::WindowKept,
                    {"guarded, running", "close held", "loop end held", "guard lifted", "after command", "loop ended",
                     "closed", "loop ended"}},
        CommandCase{"second_command_dropped",
                    {Step::Command},
                    AfterCommand::WindowKept,
                    {"guarded, running", "guard lifted", "after command"}},
        CommandCase{"gone_window_not_closed",
                    {Step::Close, Step::EndLoop},
                    AfterCommand::WindowGone,
                    {"guarded, running", "close held", "loop end held", "guard lifted", "after command"}}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// With no command running, a close goes ahead at once and ends the loop through the hook, and the
// explicit EndLoop then adds a second "loop ended".
TEST(FormWindowBase, IdleRequestsGoAheadAtOnce)
{
    FakeWindow window;
    window.Close();
    window.EndLoop();
    EXPECT_EQ(window.events, (Events{"closed", "loop ended", "loop ended"}));
}

TEST(FormWindowBase, ClosingAWindowThatEndsNoLoopEndsNothing)
{
    FakeWindow window;
    // A null hook means the close does not end the loop.
    window.EndLoopOnClose(nullptr);
    window.RunCommand([&] { window.Close(); });
    EXPECT_EQ(window.events, (Events{"guarded, running", "close held", "guard lifted", "after command", "closed"}));
}

TEST(FormWindowBase, ACommandThatThrowsLeavesTheWindowIdle)
{
    FakeWindow window;
    // The exception reaches the caller, yet the running flag is still cleared, so the next command
    // at 633 runs normally.
    EXPECT_THROW(window.RunCommand([] { throw std::runtime_error("failed"); }), std::runtime_error);
    EXPECT_FALSE(window.CommandRunning());
    window.events.clear();
    window.RunCommand([&] { window.events.emplace_back("next command ran"); });
    EXPECT_EQ(window.events, (Events{"guarded, running", "next command ran", "guard lifted", "after command"}));
}

}  // namespace

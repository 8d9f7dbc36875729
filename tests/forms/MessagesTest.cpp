// What the message boxes say: the exception display's full stop and the text
// that Ctrl+C copies from the message dialog.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Messages.h"

namespace {

// One case: name labels it in listings and test names, message goes in, and shown is the text
// expected back.
struct FullStopCase {
    const char* name;
    std::string message;
    std::string shown;
};

// Names the case in test listings, rather than its bytes.
void PrintTo(const FullStopCase& c, std::ostream* out)
{
    *out << c.name;
}

class WithFullStop : public testing::TestWithParam<FullStopCase> {};

TEST_P(WithFullStop, EndsInOneFullStop)
{
    // The cases expect a '.' added unless the message already ends in one: "Wait..." is kept, ""
    // becomes ".", and after a trailing line end the stop goes after the "\n".
    EXPECT_EQ(forms::WithFullStop(GetParam().message), GetParam().shown);
}

// Each case's name becomes its test name, so the names keep to letters and underscores as
// GoogleTest requires of test names.
INSTANTIATE_TEST_SUITE_P(Cases, WithFullStop,
                         testing::Values(FullStopCase{"appended", "Unable to Load DLL", "Unable to Load DLL."},
                                         FullStopCase{"kept", "Done.", "Done."}, FullStopCase{"empty", "", "."},
                                         FullStopCase{"ellipsis_kept", "Wait...", "Wait..."},
                                         FullStopCase{"after_line_end", "Two\nlines\n", "Two\nlines\n."},
                                         // "调用" in code page 936: its last byte is no full stop.
                                         FullStopCase{"double_byte_end", "\xB5\xF7\xD3\xC3", "\xB5\xF7\xD3\xC3."}),
                         [](const testing::TestParamInfo<FullStopCase>& info) { return std::string(info.param.name); });

TEST(DialogCopyText, FramesCaptionMessageAndButtonWithRules)
{
    // The copy text puts caption, message and button between rules of 27 dashes, pads the button
    // text with three spaces, and ends each line with the line end passed last.
    EXPECT_EQ(forms::DialogCopyText("Harness", "Hello from Quilmet", "OK", "\n"), "---------------------------\n"
                                                                                  "Harness\n"
                                                                                  "---------------------------\n"
                                                                                  "Hello from Quilmet\n"
                                                                                  "---------------------------\n"
                                                                                  "OK   \n"
                                                                                  "---------------------------\n");
}

TEST(DialogCopyText, EndsEveryLineAlikeWhereLinesEndInCrLf)
{
    // With "\r\n" as the line end a bare "\n" in the message is widened to "\r\n", an existing
    // "\r\n" is not doubled, and the message's last line gets one too.
    EXPECT_EQ(forms::DialogCopyText("Harness", "one\ntwo\r\nthree", "OK", "\r\n"), "---------------------------\r\n"
                                                                                   "Harness\r\n"
                                                                                   "---------------------------\r\n"
                                                                                   "one\r\ntwo\r\nthree\r\n"
                                                                                   "---------------------------\r\n"
                                                                                   "OK   \r\n"
                                                                                   "---------------------------\r\n");
}

TEST(DialogCopyText, KeepsTheMessageAsItIsWhereLinesEndInLf)
{
    // With "\n" the message is copied untouched, its "\r\n" included, and the line end still
    // follows it, so a message ending in "\n" leaves an empty line; an empty caption likewise
    // gives an empty line.
    EXPECT_EQ(forms::DialogCopyText("", "a\r\nb\n", "OK", "\n"), "---------------------------\n"
                                                                 "\n"
                                                                 "---------------------------\n"
                                                                 "a\r\nb\n\n"
                                                                 "---------------------------\n"
                                                                 "OK   \n"
                                                                 "---------------------------\n");
}

}  // namespace

// The process's codeset as the program fixes it at start-up, from the
// environment that CTest gives this program: TEXT_ANSI_CODESET names the
// codeset that the environment should give, and a row of the table below says
// how text in it decodes. Each environment runs the program on its own, since
// the codeset is fixed once per process.

#include "text/AnsiText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
const std::string R = "\xEF\xBF\xBD";

struct StartUpCase {
    const char* codeset;
    std::string input;
    std::string expected;
};

const StartUpCase kCases[] = {
    // "调用", a space, and a lead byte cut off by the end of the text.
    {"CP936", "\xB5\xF7\xD3\xC3 \xB5", "\xE8\xB0\x83\xE7\x94\xA8 " + R},
    {"GBK", "\xB5\xF7\xD3\xC3 \xB5", "\xE8\xB0\x83\xE7\x94\xA8 " + R},
    {"CP1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
    {"UTF-8", "caf\xC3\xA9 \xE8\xB0", "caf\xC3\xA9 " + R},
};

TEST(StartUpTest, FixesTheEnvironmentsCodeset)
{
    const char* expected = std::getenv("TEXT_ANSI_CODESET");
    if (expected == nullptr) {
        GTEST_SKIP() << "TEXT_ANSI_CODESET names the codeset of this run's environment";
    }
    const auto c = std::find_if(std::begin(kCases), std::end(kCases),
                                [&](const StartUpCase& row) { return row.codeset == std::string(expected); });
    ASSERT_NE(c, std::end(kCases)) << "no row for " << expected;

    // As the program starts up, and then as a library might change the locale.
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    text::FixAnsiCodeset();
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);

    EXPECT_EQ(text::AnsiCodeset(), c->codeset);
    EXPECT_EQ(text::AnsiToUtf8(c->input), c->expected);
}

}  // namespace

#pragma once
// What the decoding tests share: a table row, the test that decodes it, the
// names the backends give the codesets that both have, and helpers for texts
// of a megabyte.
//
// Note: a hex escape swallows every hex digit after it, so literals are split
// wherever a letter a-f or a digit follows one.

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace decode_cases {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline const std::string R = "\xEF\xBF\xBD";

// UTF-8, and GBK with the euro sign at 0x80, by the names each backend reads.
#ifdef _WIN32
inline const std::string kUtf8 = "CP65001";
inline const std::string kGbk = "CP936";
#else
inline const std::string kUtf8 = "UTF-8";
inline const std::string kGbk = "GBK";
#endif

struct DecodeCase {
    std::string name;
    std::string codeset;
    std::string input;
    std::string expected;
};

// Shows a case by its name in test output instead of as raw bytes.
inline void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

inline std::string CaseName(const testing::TestParamInfo<DecodeCase>& info)
{
    return info.param.name;
}

// Decodes the row's input in its codeset; the tables are instantiated in the
// files of the codesets they cover.
class DecodeTest : public testing::TestWithParam<DecodeCase> {};

inline std::string Repeat(const std::string& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// Compares long texts by their first difference, since printing whole
// megabyte strings (or diffing them line by line) would bury the failure.
testing::AssertionResult SameText(const std::string& actual, const std::string& expected);

}  // namespace decode_cases

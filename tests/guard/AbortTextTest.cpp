// The text for a call that ended in abort(), from what the runtime wrote just
// before: an uncaught C++ exception reads as a caught one would, anything else
// names the library and the runtime's last line.

#include <gtest/gtest.h>

#include <string>

#include "AbortText.h"

namespace {

struct ReportCase {
    const char* label;
    const char* report;
    const char* text;
};

const ReportCase kReportCases[] = {
    {"Nothing", "", "Quilmet.Dll called abort()"},
    {"OnlyBlanks", "\n \r\n", "Quilmet.Dll called abort()"},
    {"FailedAssertion", "scanning page 1\nAssertion failed: ready, file scan.cpp, line 9\n\n",
     "Quilmet.Dll called abort(): Assertion failed: ready, file scan.cpp, line 9"},
    {"TerminateWithoutException", "pure virtual method called\nterminate called without an active exception\n",
     "Quilmet.Dll called abort(): terminate called without an active exception"},
    {"StandardException",
     "progress 50%\nterminate called after throwing an instance of 'std::runtime_error'\n  what():  Paper jam\n",
     "Paper jam"},
    {"WhatOverSeveralLines",
     "terminate called after throwing an instance of 'quilmet::Jam'\n  what():  Paper jam\nin tray 2\n",
     "Paper jam\nin tray 2"},
    {"EmptyWhat", "terminate called after throwing an instance of 'std::exception'\n  what():  \n", ""},
    {"TypeWithoutWhat", "terminate called after throwing an instance of 'int'\n",
     "Unknown exception in module 'Quilmet.Dll'"},
    // Only the last report counts: the one that ended the call.
    {"LastOfTwo",
     "terminate called after throwing an instance of 'int'\n"
     "terminate called after throwing an instance of 'std::logic_error'\n  what():  second\n",
     "second"},
};

class AbortReport : public testing::TestWithParam<ReportCase> {};

TEST_P(AbortReport, GivesTheTextOfWhatEndedTheCall)
{
    EXPECT_EQ(loader::fault::AbortText("Quilmet.Dll", GetParam().report), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Guard, AbortReport, testing::ValuesIn(kReportCases),
                         [](const testing::TestParamInfo<ReportCase>& info) { return info.param.label; });

}  // namespace

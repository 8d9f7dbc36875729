#include "AbortText.h"

#include "FaultText.h"

namespace loader::fault {

namespace {

// What the C++ runtime's std::terminate handler writes for an uncaught exception.
constexpr std::string_view kThrown = "terminate called after throwing an instance of '";
constexpr std::string_view kWhat = "'\n  what():  ";

// The last line of the report that holds more than blanks, without its line break.
std::string_view LastLine(std::string_view report)
{
    const auto blank = [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; };
    while (!report.empty() && blank(report.back()))
        report.remove_suffix(1);
    const std::size_t start = report.find_last_of('\n');
    return start == std::string_view::npos ? report : report.substr(start + 1);
}

}  // namespace

std::string AbortText(const char* module, std::string_view report)
{
    // Only the last report counts: the one that ended the call.
    if (const std::size_t thrown = report.rfind(kThrown); thrown != std::string_view::npos) {
        const std::size_t whatAt = report.find(kWhat, thrown + kThrown.size());
        if (whatAt == std::string_view::npos)
            return std::string("Unknown exception in module '") + module + "'";
        std::string_view what = report.substr(whatAt + kWhat.size());
        // The handler ends the text with one line break of its own.
        if (what.ends_with('\n'))
            what.remove_suffix(1);
        return std::string(what);
    }
    const std::string line(LastLine(report));
    TextBuffer text;
    DescribeAbort(module, line.c_str(), text);
    return text.c_str();
}

}  // namespace loader::fault

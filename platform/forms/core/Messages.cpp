#include "Messages.h"

namespace {

constexpr std::string_view kRule = "---------------------------";  // 27 hyphens

// `text` with each "\n" that no "\r" precedes replaced by `lineEnd`.
std::string WithLineEnds(std::string_view text, std::string_view lineEnd)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r'))
            result += lineEnd;
        else
            result += text[at];
    }
    return result;
}

}  // namespace

AnsiString forms::WithFullStop(AnsiString message)
{
    // A full stop is one byte in every codeset a locale can have here, and no
    // multi-byte character ends in that byte.
    if (message.empty() || message.back() != '.')
        message += '.';
    return message;
}

std::string forms::DialogCopyText(std::string_view caption, std::string_view message, std::string_view button,
                                  std::string_view lineEnd)
{
    std::string rule(kRule);
    rule += lineEnd;
    std::string text = rule;
    text.append(caption).append(lineEnd);
    text += rule;
    text.append(WithLineEnds(message, lineEnd)).append(lineEnd);
    text += rule;
    text.append(button).append("   ").append(lineEnd);
    text += rule;
    return text;
}

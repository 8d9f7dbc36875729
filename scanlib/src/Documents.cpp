/*
 * Finds the folder the PDF is written to. DocumentsFolder walks its candidates and takes the first
 * one that IsFolder confirms exists. The environment value and the user-dirs.dirs value both pass
 * through Resolve, which turns "$HOME/..." into a path under the home folder and keeps absolute
 * paths as they are. FromUserDirsFile only reads the whole file under ConfigHome and leaves the
 * parsing to DocumentsFromUserDirs.
 */
#include "Documents.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "Settings.h"

namespace scanlib {

namespace {

constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
constexpr std::string_view kHomePrefix = "$HOME";

// A value as the file or the environment gives it, resolved against the home
// folder; nothing for a relative path or one that means the home folder itself.
std::optional<std::filesystem::path> Resolve(std::string_view value, const std::filesystem::path& home)
{
    // Extra slashes after the prefix are dropped: with home /home/u, "$HOME//Scans" gives
    // /home/u/Scans, while "$HOME/" and "$HOME" give nothing.
    if (value.substr(0, kHomePrefix.size()) == kHomePrefix) {
        std::string_view rest = value.substr(kHomePrefix.size());
        if (!rest.empty() && rest.front() != '/')
            return std::nullopt;  // "$HOMEWORK" is no folder under $HOME
        while (!rest.empty() && rest.front() == '/')
            rest.remove_prefix(1);
        if (rest.empty())
            return std::nullopt;
        return home / std::filesystem::path(rest);
    }
    // Any other value must be absolute; a relative value such as "Docs" gives nothing.
    if (value.empty() || value.front() != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

// The double-quoted value at the start of `text`, its escapes undone.
std::optional<std::string> Unquoted(std::string_view text)
{
    if (text.empty() || text.front() != '"')
        return std::nullopt;
    std::string value;
    // A backslash makes the next character literal, so the text "a\"b" gives a"b; text after the
    // closing quote is ignored, and a value with no closing quote gives nothing.
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"')
            return value;
        if (c == '\\' && i + 1 < text.size())
            value += text[++i];
        else
            value += c;
    }
    return std::nullopt;
}

bool IsFolder(const std::filesystem::path& path)
{
    // The error_code overload makes a missing or unreadable path count as no folder instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::optional<std::filesystem::path> FromUserDirsFile(const std::filesystem::path& home)
{
    std::ifstream file(ConfigHome() / "user-dirs.dirs");
    if (!file)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return DocumentsFromUserDirs(text, home);
}

}  // namespace

std::optional<std::filesystem::path> DocumentsFromUserDirs(std::string_view text, const std::filesystem::path& home)
{
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line with no newline is still read.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // The key must be followed directly by '=', so a line starting "XDG_DOCUMENTS_DIR2=" or
        // with a space before '=' is skipped.
        if (line.substr(0, kKey.size()) != kKey || line.substr(kKey.size(), 1) != "=")
            continue;
        // The last valid line wins, as when the file is sourced by a shell.
        if (const std::optional<std::string> value = Unquoted(line.substr(kKey.size() + 1)))
            if (std::optional<std::filesystem::path> path = Resolve(*value, home))
                found = std::move(path);
    }
    return found;
}

std::filesystem::path DocumentsFolder()
{
    const std::filesystem::path home = HomeFolder();
    // An environment value that Resolve rejects, or one that names no existing folder, falls
    // through to the file rather than ending the search.
    if (const char* value = std::getenv("XDG_DOCUMENTS_DIR"))
        if (std::optional<std::filesystem::path> path = Resolve(value, home); path && IsFolder(*path))
            return *path;
    if (std::optional<std::filesystem::path> path = FromUserDirsFile(home); path && IsFolder(*path))
        return *path;
    if (IsFolder(home / "Documents"))
        return home / "Documents";
    return home;
}

}  // namespace scanlib

#pragma once
// The folder the PDF goes to, the user's documents folder, in this order:
//  1. XDG_DOCUMENTS_DIR from the environment;
//  2. XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, the file that
//     xdg-user-dirs keeps (a value of "$HOME/" alone means the folder is unset);
//  3. ~/Documents;
//  4. the home folder.
// The first of these that names an existing folder is taken; the home folder
// is taken even when it does not exist, and writing there then fails. On
// Windows it is the Documents known folder, else the profile folder, and
// DocumentsFromUserDirs is not there.

#include <filesystem>
#include <optional>
#include <string_view>

namespace scanlib {

std::filesystem::path DocumentsFolder();

// The folder that XDG_DOCUMENTS_DIR names in the text of a user-dirs.dirs
// file: a double-quoted value, either an absolute path or "$HOME/" followed by
// a relative one, with backslash escapes. Nothing when no valid line sets it.
std::optional<std::filesystem::path> DocumentsFromUserDirs(std::string_view text, const std::filesystem::path& home);

}  // namespace scanlib

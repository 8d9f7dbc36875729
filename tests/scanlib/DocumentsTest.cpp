// Where the PDF goes: the documents folder as the environment, xdg-user-dirs'
// file and the folders that exist decide it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "Documents.h"
#include "Support.h"

namespace scanlib {
namespace {

namespace fs = std::filesystem;
using scantest::ScopedEnvironment;
using scantest::TempFolder;

// One parse of a user-dirs.dirs text: the case's name, the text, and the folder it must yield, or
// nullopt when the text names no usable folder.
struct UserDirsCase {
    const char* name;
    const char* text;
    std::optional<const char*> folder;  // relative to the home folder /home/li
};

class UserDirs : public testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirs, NamesTheDocumentsFolder)
{
    // The home is given as a plain string, and $HOME in the text stands for it. So
    // "$HOME/Documents" must come back as /home/li/Documents.
    const std::optional<fs::path> found = DocumentsFromUserDirs(GetParam().text, "/home/li");
    if (GetParam().folder)
        EXPECT_EQ(found, fs::path(*GetParam().folder));
    else
        EXPECT_EQ(found, std::nullopt);
}

// A value counts only when it is quoted and its key is exact. $HOME counts only when followed by a
// slash, which is why $HOMEWORK is rejected. Backslash escapes are undone. A later line overrides
// an earlier one, a commented line is ignored while an indented one counts, and a value that is
// the home itself counts as unset.
INSTANTIATE_TEST_SUITE_P(
    File, UserDirs,
    testing::Values(
        UserDirsCase{"UnderHome", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n",
                     "/home/li/Documents"},
        UserDirsCase{"Absolute", "XDG_DOCUMENTS_DIR=\"/srv/papers\"", "/srv/papers"},
        UserDirsCase{"Translated", "XDG_DOCUMENTS_DIR=\"$HOME/\xE6\x96\x87\xE6\xA1\xA3\"",
                     "/home/li/\xE6\x96\x87\xE6\xA1\xA3"},
        UserDirsCase{"Escapes", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Papers\\\" \\$1\"", "/home/li/My \"Papers\" $1"},
        UserDirsCase{"LastLineWins", "XDG_DOCUMENTS_DIR=\"$HOME/Old\"\nXDG_DOCUMENTS_DIR=\"$HOME/New\"",
                     "/home/li/New"},
        UserDirsCase{"IndentedAfterComment", "# XDG_DOCUMENTS_DIR=\"$HOME/No\"\n  XDG_DOCUMENTS_DIR=\"$HOME/Yes\"",
                     "/home/li/Yes"},
        UserDirsCase{"HomeItselfMeansUnset", "XDG_DOCUMENTS_DIR=\"$HOME/\"", std::nullopt},
        UserDirsCase{"RelativeIsInvalid", "XDG_DOCUMENTS_DIR=\"Documents\"", std::nullopt},
        UserDirsCase{"OtherVariableUnderHome", "XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"", std::nullopt},
        UserDirsCase{"Unquoted", "XDG_DOCUMENTS_DIR=$HOME/Documents", std::nullopt},
        UserDirsCase{"Unterminated", "XDG_DOCUMENTS_DIR=\"$HOME/Documents", std::nullopt},
        UserDirsCase{"OtherKey", "XDG_DOCUMENTS_DIRS=\"$HOME/Documents\"", std::nullopt}),
    [](const testing::TestParamInfo<UserDirsCase>& info) { return std::string(info.param.name); });

// A home folder laid out as a case asks, with the environment pointing at it.
struct FolderCase {
    const char* name;
    std::vector<const char*> folders;        // created under the home folder
    std::optional<const char*> environment;  // XDG_DOCUMENTS_DIR, under the home folder
    std::optional<const char*> userDirs;     // the file's text
    const char* chosen;                      // under the home folder; "" for the home itself
};

class DocumentsFolderOrder : public testing::TestWithParam<FolderCase> {};

TEST_P(DocumentsFolderOrder, FirstExistingCandidateWins)
{
    const FolderCase& c = GetParam();
    // Each case gets a fresh home, so folders created for one case cannot satisfy another.
    const TempFolder home;
    for (const char* folder : c.folders)
        fs::create_directories(home.path() / folder);
    // XDG_CONFIG_HOME points here, so the user-dirs.dirs written below is the file the lookup
    // finds.
    const fs::path config = home.path() / "config";
    fs::create_directories(config);
    // Cases without settings get no file at all.
    if (c.userDirs)
        std::ofstream(config / "user-dirs.dirs") << *c.userDirs;
    // The environment value is made absolute under the temporary home; for example "Env" becomes
    // <home>/Env.
    const ScopedEnvironment environment(
        {{"HOME", home.path().string()},
         {"XDG_CONFIG_HOME", config.string()},
         {"XDG_DOCUMENTS_DIR",
          c.environment ? std::optional<std::string>((home.path() / *c.environment).string()) : std::nullopt}});

    EXPECT_EQ(DocumentsFolder(), *c.chosen != '\0' ? home.path() / c.chosen : home.path());
}

// The cases together give the order: the environment's folder if it exists, then the user-dirs
// folder if it exists, then Documents, then the home. Gone names a folder never created, to test
// the fallback.
INSTANTIATE_TEST_SUITE_P(
    Order, DocumentsFolderOrder,
    testing::Values(
        FolderCase{"EnvironmentFirst", {"Env", "Dirs", "Documents"}, "Env", "XDG_DOCUMENTS_DIR=\"$HOME/Dirs\"", "Env"},
        FolderCase{"MissingEnvironmentFolderFallsBack", {"Dirs"}, "Gone", "XDG_DOCUMENTS_DIR=\"$HOME/Dirs\"", "Dirs"},
        FolderCase{
            "UserDirsBeforeDocuments", {"Dirs", "Documents"}, std::nullopt, "XDG_DOCUMENTS_DIR=\"$HOME/Dirs\"", "Dirs"},
        FolderCase{"DocumentsWithoutSettings", {"Documents"}, std::nullopt, std::nullopt, "Documents"},
        FolderCase{"MissingUserDirsFolderFallsBack",
                   {"Documents"},
                   std::nullopt,
                   "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"",
                   "Documents"},
        FolderCase{"HomeAsLastResort", {}, std::nullopt, std::nullopt, ""}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scanlib

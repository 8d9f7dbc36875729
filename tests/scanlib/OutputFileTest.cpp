// The PDF's file: it appears under its name only when complete, never replaces
// a file that is there, and leaves nothing behind when it is not completed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "Errors.h"
#include "FolderContents.h"
#include "OutputFile.h"
#include "Support.h"

namespace scanlib {
namespace {

namespace fs = std::filesystem;
using scantest::Contents;
using scantest::Names;
using scantest::TempFolder;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(OutputFile, ClaimsTheFirstFreeNameAndNeverReplacesAFile)
{
    const TempFolder folder;
    std::ofstream(folder.path() / "scan-1.pdf") << "kept";

    std::vector<fs::path> saved;
    for (const char* content : {"second", "third"}) {
        OutputFile file(folder.path());
        file.Write(content, std::strlen(content));
        saved.push_back(file.Commit("scan-1"));
    }
    EXPECT_THAT(saved, ElementsAre(folder.path() / "scan-1-2.pdf", folder.path() / "scan-1-3.pdf"));
    EXPECT_EQ(Contents(folder.path() / "scan-1.pdf"), "kept");
    EXPECT_EQ(Contents(saved[0]), "second");
    EXPECT_EQ(Contents(saved[1]), "third");
    EXPECT_THAT(Names(folder.path()), ElementsAre("scan-1-2.pdf", "scan-1-3.pdf", "scan-1.pdf"));
}

TEST(OutputFile, IsInvisibleUntilCommittedAndGoneWhenAbandoned)
{
    const TempFolder folder;
    {
        OutputFile file(folder.path());
        // More than its buffer holds, so that data reaches the disk meanwhile.
        const std::string block(1 << 20, 'x');
        file.Write(block.data(), block.size());
        EXPECT_THAT(Names(folder.path()), IsEmpty());
    }
    EXPECT_THAT(Names(folder.path()), IsEmpty());
}

TEST(OutputFile, LargeContentArrivesWhole)
{
    const TempFolder folder;
    std::string content;
    for (int i = 0; content.size() < 3'000'000; ++i)
        content += std::to_string(i) + ',';
    OutputFile file(folder.path());
    // Written in uneven pieces that straddle the buffer's end.
    for (std::size_t at = 0; at < content.size(); at += 77'777)
        file.Write(content.data() + at, std::min<std::size_t>(77'777, content.size() - at));
    EXPECT_EQ(Contents(file.Commit("big")), content);
}

TEST(OutputFile, MissingFolderIsAnOutputError)
{
    const TempFolder folder;
    try {
        OutputFile file(folder.path() / "gone");
        FAIL() << "no error for a missing folder";
    } catch (const OutputError& e) {
        EXPECT_EQ(e.error(), ENOENT);
        EXPECT_EQ(std::string(e.what()),
                  "The PDF cannot be created in " + (folder.path() / "gone").string() + ": the folder does not exist.");
    }
}

}  // namespace
}  // namespace scanlib

// The loader's record of its libraries and the lookup of other addresses in
// /proc/self/maps, which name the module in every fault text.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "LibraryPress.h"
#include "ModuleTable.h"
#include "TempFolder.h"
#include "loader/Loader.h"

namespace fs = std::filesystem;
using namespace guard_tests;

namespace {

// The module name found at the address, or "(none)".
std::string NameAt(const void* address)
{
    loader::ModuleName name;
    if (!loader::ModuleAt(reinterpret_cast<std::uintptr_t>(address), name))
        return name.empty() ? "(none)" : "(none, but wrote " + std::string(name.text) + ")";
    return name.text;
}

int FunctionOfThisProgram()
{
    return 1;
}

// Owns a mapping of the first page of a file.
class FileMapping {
public:
    explicit FileMapping(const fs::path& path)
    {
        std::ofstream(path) << std::string(4096, 'x');
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        address_ = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
    }
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping()
    {
        if (address_ != MAP_FAILED)
            munmap(address_, 4096);
    }
    const void* address() const { return static_cast<const char*>(address_) + 100; }

private:
    void* address_ = MAP_FAILED;
};

TEST(ModuleAt, NamesFilesMappedThereAndNothingElse)
{
    const int onTheStack = 0;
    void* anonymous = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anonymous, MAP_FAILED);
    const TempFolder folder;
    const FileMapping removed(folder.path() / "scan results 1.bin");
    fs::remove(folder.path() / "scan results 1.bin");
    // A path longer than any buffer a line could be read into, with the longest file name there can be.
    const fs::path deep = folder.path() / std::string(250, 'd') / std::string(250, 'e');
    fs::create_directories(deep);
    const FileMapping longer(deep / std::string(255, 'n'));

    EXPECT_EQ(NameAt(nullptr), "(none)");
    EXPECT_EQ(NameAt(dlsym(RTLD_DEFAULT, "getpid")), "libc.so.6");
    EXPECT_EQ(NameAt(reinterpret_cast<const void*>(&FunctionOfThisProgram)), "guard_tests");
    EXPECT_EQ(NameAt(&onTheStack), "(none)");
    EXPECT_EQ(NameAt(anonymous), "(none)");
    EXPECT_EQ(NameAt(removed.address()), "scan results 1.bin");
    EXPECT_EQ(NameAt(longer.address()), std::string(255, 'n'));
    munmap(anonymous, 4096);
    EXPECT_EQ(NameAt(anonymous), "(none)");
}

// The loader names a library by the path it opened, even where the file
// mapped there has another name, and forgets it with its last release.
TEST(ModuleAt, NamesARecordedLibraryByTheNameItWasLoadedBy)
{
    const TempFolder folder;
    fs::copy_file(Fixture("ascii"), folder.path() / "scanner-build-7.so");
    fs::create_symlink(folder.path() / "scanner-build-7.so", folder.path() / "Quilmet.Dll");

    HMODULE first = LoadLibraryA((folder.path() / "Quilmet.Dll").c_str());
    ASSERT_NE(first, nullptr);
    const auto entry = reinterpret_cast<const void*>(GetProcAddress(first, "CreatePDFFromTwain"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(NameAt(entry), "Quilmet.Dll");
    EXPECT_EQ(loader::LastLibraryEvent().event, loader::LibraryEvent::Loaded);
    EXPECT_STREQ(loader::LastLibraryEvent().name.text, "Quilmet.Dll");

    // A second reference keeps the record until the last release.
    HMODULE second = LoadLibraryA((folder.path() / "Quilmet.Dll").c_str());
    ASSERT_EQ(second, first);
    ASSERT_TRUE(FreeLibrary(second));
    EXPECT_EQ(NameAt(entry), "Quilmet.Dll");
    EXPECT_EQ(loader::LastLibraryEvent().event, loader::LibraryEvent::Released);

    ASSERT_TRUE(FreeLibrary(first));
    EXPECT_EQ(NameAt(entry), "(none)");
    EXPECT_EQ(loader::LastLibraryEvent().event, loader::LibraryEvent::Released);
    EXPECT_STREQ(loader::LastLibraryEvent().name.text, "Quilmet.Dll");
}

// A library loaded under another name after the last one was released is
// named by its own name, though its record takes the place of the last one's.
TEST(ModuleAt, NamesTheNextLibraryByItsOwnName)
{
    const TempFolder folder;
    fs::copy_file(Fixture("ascii"), folder.path() / "scanner-build-7.so");
    fs::create_symlink(folder.path() / "scanner-build-7.so", folder.path() / "Quilmet.Dll");

    for (const char* name : {"Quilmet.Dll", "scanner-build-7.so", "Quilmet.Dll"}) {
        HMODULE library = LoadLibraryA((folder.path() / name).c_str());
        ASSERT_NE(library, nullptr) << name;
        const auto entry = reinterpret_cast<const void*>(GetProcAddress(library, "CreatePDFFromTwain"));
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(NameAt(entry), name);
        EXPECT_STREQ(loader::LastLibraryEvent().name.text, name);
        ASSERT_TRUE(FreeLibrary(library)) << name;
    }
}

}  // namespace

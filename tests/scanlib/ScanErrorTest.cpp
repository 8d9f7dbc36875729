// What a press reports when it cannot scan or cannot save, and which scanner it
// picks. A failed press leaves nothing in the documents folder and unloads all
// the same.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "LibraryHost.h"
#include "Support.h"
#include "sharemem/ShareMem.h"

namespace scantest {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// A small page, so that the cases that scan do it quickly.
const TestOptions kSmallPage{{"resolution", "50"}};

struct FailureCase {
    const char* name;
    TestOptions testOptions;
    std::vector<std::string> backends;
    std::optional<std::string> device;  // QUILMET_DEVICE
    const char* text;
};

class PressFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(PressFailure, ReportsTheCauseAndWritesNothing)
{
    const FailureCase& failure = GetParam();
    const SaneConfig config(failure.testOptions, failure.backends);
    const UserHome user(config.path());
    const ScopedEnvironment device({{"QUILMET_DEVICE", failure.device}});

    EXPECT_EQ(Press(), failure.text);
    EXPECT_FALSE(LibraryLoaded());
    EXPECT_THAT(user.DocumentFiles(), IsEmpty());
}

TestOptions Failing(const char* status)
{
    return {{"resolution", "50"}, {"read-status-code", status}};
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, PressFailure,
    testing::Values(
        FailureCase{
            "NoBackend", {}, {}, std::nullopt, "No scanner found. Connect a scanner, or name one in QUILMET_DEVICE."},
        FailureCase{"UnknownDevice", kSmallPage, {"test"}, "test:7", "Scanner test:7 not found."},
        FailureCase{"FeederJammed",
                    Failing("SANE_STATUS_JAMMED"),
                    {"test"},
                    std::nullopt,
                    "Scanner test:0: the document feeder is jammed."},
        FailureCase{"FeederEmpty",
                    Failing("SANE_STATUS_NO_DOCS"),
                    {"test"},
                    std::nullopt,
                    "Scanner test:0: the document feeder is empty."},
        FailureCase{"CoverOpen",
                    Failing("SANE_STATUS_COVER_OPEN"),
                    {"test"},
                    std::nullopt,
                    "Scanner test:0: the cover is open."},
        FailureCase{"InputOutput",
                    Failing("SANE_STATUS_IO_ERROR"),
                    {"test"},
                    std::nullopt,
                    "Scanner test:0: input/output error while talking to the device."},
        FailureCase{"Busy",
                    Failing("SANE_STATUS_DEVICE_BUSY"),
                    {"test"},
                    std::nullopt,
                    "Scanner test:0: the device is busy; try again later."},
        FailureCase{"AccessDenied",
                    Failing("SANE_STATUS_ACCESS_DENIED"),
                    {"test"},
                    std::nullopt,
                    "Scanner test:0: access to the device was denied."},
        FailureCase{
            "OutOfMemory", Failing("SANE_STATUS_NO_MEM"), {"test"}, std::nullopt, "Scanner test:0: out of memory."}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(PressFailure, MissingHomeFolderIsReportedBeforeScanning)
{
    const SaneConfig config(Failing("SANE_STATUS_JAMMED"));
    const UserHome user(config.path());
    const std::string missing = (user.home() / "gone").string();
    const ScopedEnvironment home({{"HOME", missing}, {"XDG_CONFIG_HOME", std::nullopt}});

    // The folder is checked first, so the jam never comes into it.
    EXPECT_EQ(Press(), "The PDF cannot be created in " + missing + ": the folder does not exist.");
}

// Which scanner a press uses: the setting names one, else SANE's first.
struct DeviceCase {
    const char* name;
    std::optional<std::string> environment;  // QUILMET_DEVICE
    std::optional<std::string> file;         // ~/.config/quilmet/device
    const char* used;
};

class DeviceSetting : public testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceSetting, PicksTheNamedScanner)
{
    const DeviceCase& choice = GetParam();
    const SaneConfig config(TestOptions{{"resolution", "50"}, {"number_of_devices", "2"}});
    const UserHome user(config.path());
    const ScopedEnvironment device({{"QUILMET_DEVICE", choice.environment}});
    if (choice.file) {
        fs::create_directories(user.home() / ".config" / "quilmet");
        std::ofstream(user.home() / ".config" / "quilmet" / "device") << *choice.file;
    }
    EXPECT_THAT(Press(), StartsWith(std::string("Scanned ") + choice.used + ", "));
}

INSTANTIATE_TEST_SUITE_P(Setting, DeviceSetting,
                         testing::Values(DeviceCase{"Unset", std::nullopt, std::nullopt, "test:0"},
                                         DeviceCase{"Environment", "test:1", std::nullopt, "test:1"},
                                         DeviceCase{"File", std::nullopt, "\n  test:1  \nignored\n", "test:1"},
                                         DeviceCase{"EnvironmentBeforeFile", "test:0", "test:1", "test:0"}),
                         [](const testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

// Something else holding the shared heap's address: the library cannot set up
// its heap, and says so instead of ending the process.
TEST(PressFailure, SharedHeapThatCannotBeSetUpIsTheText)
{
    const SaneConfig config(kSmallPage);
    const UserHome user(config.path());
    const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* taken = ::mmap(reinterpret_cast<void*>(sharemem::kPageAddress), size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(taken, reinterpret_cast<void*>(sharemem::kPageAddress)) << std::strerror(errno);

    const std::string text = Press();
    ::munmap(taken, size);
    EXPECT_EQ(text, sharemem::kAddressReserved);
    EXPECT_FALSE(LibraryLoaded());
}

// A file-size limit for as long as it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        const rlimit limit{bytes, previous_.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            throw std::runtime_error(std::string("setrlimit: ") + std::strerror(errno));
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &previous_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
};

// The A4 colour page is some 700 KB as PDF: neither way of running out of room
// takes it, and neither may leave part of it behind.
TEST(OutOfDisk, FullFileSystemLeavesNoPartialFile)
{
    const UserHome user(LibraryConfig());
    // A mount namespace of its own keeps the small file system out of sight of
    // the rest of the machine and takes it away when the test process ends.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", user.documents().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);

    EXPECT_EQ(Press(), "The PDF cannot be written in " + user.documents().string() + ": the disk is full.");
    EXPECT_THAT(user.DocumentFiles(), IsEmpty());
    ::umount2(user.documents().c_str(), MNT_DETACH);
}

TEST(OutOfDisk, FileSizeLimitLeavesNoPartialFileAndDoesNotKill)
{
    const UserHome user(LibraryConfig());
    std::string text;
    {
        // SIGXFSZ keeps its default action, which would end this process.
        const FileSizeLimit limit(64 * 1024);
        text = Press();
    }
    EXPECT_EQ(text, "The PDF cannot be written in " + user.documents().string() +
                        ": the file would exceed the allowed file size.");
    EXPECT_THAT(user.DocumentFiles(), IsEmpty());
}

}  // namespace
}  // namespace scantest

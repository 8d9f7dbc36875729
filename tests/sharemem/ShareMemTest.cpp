// The shared heap between this test program and the sharemem_user fixture
// library: blocks cross between them through the entry points the first module
// published, the page lives exactly as long as some module holds it, and both
// set-up failures carry their message without harming what lies at the address.

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "sharemem/ShareMem.h"
#include "sharemem/Testing.h"

using testing_support::ChildOutcome;
using testing_support::RunInChild;

namespace {

void* const kAddress = reinterpret_cast<void*>(sharemem::kPageAddress);
const std::size_t kPageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Whether any mapping covers the page at `address`; mincore does not read it,
// so a PROT_NONE page counts as mapped too.
bool Mapped(void* address)
{
    unsigned char resident = 0;
    return ::mincore(address, kPageSize, &resident) == 0;
}

// The fixture library, loaded as the harness's loader loads a library.
class UserLibrary {
public:
    UserLibrary() : handle_(::dlopen(SHAREMEM_USER_PATH, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            throw std::runtime_error(::dlerror());
        Resolve(initialize, "ShareMemInitialize");
        Resolve(finalize, "ShareMemFinalize");
        Resolve(allocate, "ShareMemAllocate");
        Resolve(free, "ShareMemFree");
        Resolve(reallocate, "ShareMemReallocate");
    }
    UserLibrary(const UserLibrary&) = delete;
    UserLibrary& operator=(const UserLibrary&) = delete;
    ~UserLibrary() { ::dlclose(handle_); }

    static bool Loaded()
    {
        void* const handle = ::dlopen(SHAREMEM_USER_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr)
            ::dlclose(handle);
        return handle != nullptr;
    }

    const char* (*initialize)() = nullptr;  // null, or the set-up's message
    void (*finalize)() = nullptr;
    void* (*allocate)(std::size_t) = nullptr;
    void (*free)(void*) = nullptr;
    void* (*reallocate)(void*, std::size_t) = nullptr;

private:
    template <class Function>
    void Resolve(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(::dlsym(handle_, name));
        if (function == nullptr)
            throw std::runtime_error(std::string("no export ") + name);
    }

    void* handle_;
};

// Entry points that count their calls and know which blocks they handed out,
// published by this program when it creates the page.
struct Counts {
    int allocations = 0, frees = 0, reallocations = 0;
    std::set<void*> live;
    bool foreignFree = false;  // a block reached free that these did not hand out
};
Counts counts;

void* CountingAllocate(std::size_t size)
{
    ++counts.allocations;
    void* const block = ::malloc(size);
    counts.live.insert(block);
    return block;
}

void CountingFree(void* block)
{
    ++counts.frees;
    if (counts.live.erase(block) == 0)
        counts.foreignFree = true;
    ::free(block);
}

void* CountingReallocate(void* block, std::size_t size)
{
    ++counts.reallocations;
    if (counts.live.erase(block) == 0)
        counts.foreignFree = true;
    void* const moved = ::realloc(block, size);
    counts.live.insert(moved);
    return moved;
}

// Every test starts with the address free and leaves the seams as shipped.
class SharedHeap : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Mapped(kAddress)) << "an earlier test left the shared page mapped";
        counts = Counts{};
    }
    void TearDown() override { sharemem::testing::RestoreSeams(); }
};

// Which module makes a call.
enum class Side { Program, Library };

struct Crossing {
    const char* name;
    Side allocates;
    std::optional<Side> reallocates;
    Side frees;
};

void PrintTo(const Crossing& crossing, std::ostream* out)
{
    *out << crossing.name;
}

class BlocksCross : public SharedHeap, public testing::WithParamInterface<Crossing> {};

// The library holds only what it found on the page, so each of its calls
// reaching the counting entry points shows that it allocates through them and
// not through the C library it could reach directly.
TEST_P(BlocksCross, EveryCallGoesThroughTheEntryPointsThePageHolds)
{
    const Crossing& crossing = GetParam();
    sharemem::testing::PublishAllocator({&CountingAllocate, &CountingFree, &CountingReallocate});
    const sharemem::Unit program;
    const UserLibrary library;
    ASSERT_EQ(library.initialize(), nullptr);

    auto allocate = [&](Side side, std::size_t size) {
        return side == Side::Program ? sharemem::Allocate(size) : library.allocate(size);
    };
    auto reallocate = [&](Side side, void* block, std::size_t size) {
        return side == Side::Program ? sharemem::Reallocate(block, size) : library.reallocate(block, size);
    };
    auto release = [&](Side side, void* block) {
        side == Side::Program ? sharemem::Free(block) : library.free(block);
    };

    const std::string text = "scanned page";
    char* block = static_cast<char*>(allocate(crossing.allocates, text.size() + 1));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(counts.allocations, 1);
    std::memcpy(block, text.c_str(), text.size() + 1);

    if (crossing.reallocates) {
        block = static_cast<char*>(reallocate(*crossing.reallocates, block, 1 << 20));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(counts.reallocations, 1);
        EXPECT_EQ(std::string(block), text);
    }

    release(crossing.frees, block);
    EXPECT_EQ(counts.frees, 1);
    EXPECT_TRUE(counts.live.empty());
    EXPECT_FALSE(counts.foreignFree);
    library.finalize();
}

INSTANTIATE_TEST_SUITE_P(
    ShareMem, BlocksCross,
    testing::Values(Crossing{"LibraryAllocatesProgramFrees", Side::Library, std::nullopt, Side::Program},
                    Crossing{"ProgramAllocatesLibraryFrees", Side::Program, std::nullopt, Side::Library},
                    Crossing{"LibraryGrowsTheProgramsBlock", Side::Program, Side::Library, Side::Program},
                    Crossing{"ProgramGrowsTheLibrarysBlock", Side::Library, Side::Program, Side::Library}),
    [](const testing::TestParamInfo<Crossing>& info) { return std::string(info.param.name); });

// The page holds the C library's entry points, not code of the module that
// created it: after that library is gone, the program still allocates.
TEST_F(SharedHeap, OutlivesTheLibraryThatCreatedIt)
{
    std::optional<UserLibrary> library(std::in_place);
    ASSERT_EQ(library->initialize(), nullptr);
    std::optional<sharemem::Unit> program(std::in_place);
    EXPECT_EQ(sharemem::testing::References(), 2u);
    void* const fromLibrary = library->allocate(100);
    ASSERT_NE(fromLibrary, nullptr);

    library->finalize();
    library.reset();
    ASSERT_FALSE(UserLibrary::Loaded());
    ASSERT_TRUE(Mapped(kAddress));
    EXPECT_EQ(sharemem::testing::References(), 1u);

    void* const grown = sharemem::Reallocate(fromLibrary, 10000);
    ASSERT_NE(grown, nullptr);
    sharemem::Free(grown);
    sharemem::Free(sharemem::Allocate(10));

    program.reset();
    EXPECT_FALSE(Mapped(kAddress));
}

// Half of the cycles finalise the library before unloading it, half unload it
// straight away, which must drop its reference just the same.
TEST_F(SharedHeap, ReferenceCountSurvivesAThousandLoads)
{
    std::optional<sharemem::Unit> program(std::in_place);
    const sharemem::Page* const page = sharemem::testing::HeldPage();
    ASSERT_EQ(page, kAddress);

    for (int cycle = 0; cycle < 1000; ++cycle) {
        {
            const UserLibrary library;
            ASSERT_EQ(library.initialize(), nullptr) << "cycle " << cycle;
            ASSERT_EQ(sharemem::testing::References(), 2u) << "cycle " << cycle;
            if (cycle % 2 == 0)
                library.finalize();
        }
        ASSERT_FALSE(UserLibrary::Loaded()) << "cycle " << cycle;
        ASSERT_EQ(sharemem::testing::References(), 1u) << "cycle " << cycle;
    }
    ASSERT_TRUE(Mapped(kAddress));
    EXPECT_EQ(sharemem::testing::HeldPage(), page);

    program.reset();
    EXPECT_FALSE(Mapped(kAddress));
}

TEST_F(SharedHeap, EachUnitOfAModuleHoldsItsOwnReference)
{
    std::optional<sharemem::Unit> first(std::in_place);
    std::optional<sharemem::Unit> second(std::in_place);
    EXPECT_EQ(sharemem::testing::References(), 2u);
    first.reset();
    ASSERT_TRUE(Mapped(kAddress));
    EXPECT_EQ(sharemem::testing::References(), 1u);
    sharemem::Free(sharemem::Allocate(10));
    second.reset();
    EXPECT_FALSE(Mapped(kAddress));
}

// Outside a Unit the module has no page to go through; after the last Unit the
// page is gone, and a call must not reach for it.
TEST_F(SharedHeap, CallsOutsideAUnitAreRefused)
{
    auto expectRefused = [](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_THROW(sharemem::Allocate(10), std::logic_error);
        EXPECT_THROW(sharemem::Reallocate(nullptr, 10), std::logic_error);
        int onTheStack = 0;
        EXPECT_THROW(sharemem::Free(&onTheStack), std::logic_error);
        EXPECT_NO_THROW(sharemem::Free(nullptr));
    };
    expectRefused("before the first Unit");
    {
        const UserLibrary library;
        EXPECT_THROW(library.allocate(10), std::logic_error);
    }
    std::optional<sharemem::Unit> program(std::in_place);
    program.reset();
    ASSERT_FALSE(Mapped(kAddress));
    expectRefused("after the last Unit");
}

// Set-up failures, each in a child of its own, since they fill the address.

// Maps the fixed address with `protection` and fills a readable page with `fill`.
void Occupy(int protection, const std::vector<unsigned char>& fill)
{
    void* const placed = ::mmap(kAddress, kPageSize, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                                -1, 0);
    if (placed != kAddress)
        throw std::runtime_error(std::string("cannot occupy the address: ") + std::strerror(errno));
    if (!fill.empty())
        std::memcpy(placed, fill.data(), fill.size());
}

std::vector<unsigned char> Bytes(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    return {bytes, bytes + size};
}

std::vector<unsigned char> ForeignData()
{
    return std::vector<unsigned char>(64, 0xA5);
}

// A page that looks like ours but was laid out by another version of the unit.
std::vector<unsigned char> OtherVersion()
{
    sharemem::Page page{};
    page.magic = sharemem::kPageMagic;
    page.version = sharemem::kPageLayoutVersion + 1;
    page.references = 1;
    return Bytes(&page, sizeof page);
}

// A page of the current layout whose magic number is not ours: only the magic
// comparison can tell that another program's data lies at the address.
std::vector<unsigned char> OtherMagic()
{
    sharemem::Page page{};
    page.magic = 0x5045474150524854;  // "THRPAGEP", nobody's magic
    page.version = sharemem::kPageLayoutVersion;
    page.references = 1;
    return Bytes(&page, sizeof page);
}

// The texts the user reads when the set-up fails, written out.
const std::string kReservedText = "Shared Memory Allocator setup failed: Address already reserved.";
const std::string kRelocatedText = "Shared Memory Allocator setup failed: Address was relocated.";

void* misplaced = nullptr;

// What a kernel without MAP_FIXED_NOREPLACE does: it takes the address as a
// hint and, finding it taken, places the page somewhere else.
void* MapAsAnOldKernel(void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    misplaced = ::mmap(address, length, protection, flags & ~MAP_FIXED_NOREPLACE, fd, offset);
    return misplaced;
}

struct FailureCase {
    const char* name;
    int protection;  // of what lies at the address beforehand
    std::vector<unsigned char> fill;
    bool asAnOldKernel;
    Side initialises;
    std::string message;
};

void PrintTo(const FailureCase& failure, std::ostream* out)
{
    *out << failure.name;
}

// Tries the set-up as the case says and reports, a line each: the message, what
// became of the mapping found at the address, and of any misplaced page, and
// whether the initialising module is left without a page.
std::string TrySetUp(const FailureCase& failure)
{
    Occupy(failure.protection, failure.fill);
    if (failure.asAnOldKernel)
        sharemem::testing::SetMapFunction(&MapAsAnOldKernel);

    std::string report;
    if (failure.initialises == Side::Program) {
        try {
            const sharemem::Unit unit;
            return "the set-up succeeded";
        } catch (const sharemem::SetupError& e) {
            report = e.what();
        }
    } else {
        const UserLibrary library;
        const char* const message = library.initialize();
        if (message == nullptr)
            return "the set-up succeeded";
        report = message;
        try {
            library.allocate(1);
            report += "\nthe library holds a page";
        } catch (const std::logic_error&) {
        }
    }

    const bool untouched = Mapped(kAddress) &&
                           (failure.protection == PROT_NONE || Bytes(kAddress, failure.fill.size()) == failure.fill);
    report += untouched ? "\nmapping at the address untouched" : "\nmapping at the address changed";
    if (misplaced != nullptr)
        report += Mapped(misplaced) ? "\nmisplaced page left mapped" : "\nmisplaced page unmapped";
    if (sharemem::testing::HeldPage() != nullptr)
        report += "\nthe program holds a page";
    return report;
}

class SetupFails : public testing::TestWithParam<FailureCase> {};

TEST_P(SetupFails, WithItsMessageAndNothingHeld)
{
    const FailureCase& failure = GetParam();
    const ChildOutcome outcome = RunInChild([&] { return TrySetUp(failure); });
    ASSERT_EQ(outcome.exitCode, 0) << Describe(outcome) << ": " << outcome.report;
    std::string expected = failure.message + "\nmapping at the address untouched";
    if (failure.asAnOldKernel)
        expected += "\nmisplaced page unmapped";
    EXPECT_EQ(outcome.report, expected);
}

const int kReadWrite = PROT_READ | PROT_WRITE;

INSTANTIATE_TEST_SUITE_P(
    ShareMem, SetupFails,
    testing::Values(
        FailureCase{"ForeignData", kReadWrite, ForeignData(), false, Side::Program, kReservedText},
        FailureCase{"ProtNone", PROT_NONE, {}, false, Side::Program, kReservedText},
        FailureCase{"OtherMagic", kReadWrite, OtherMagic(), false, Side::Program, kReservedText},
        FailureCase{"OtherLayoutVersion", kReadWrite, OtherVersion(), false, Side::Program,
                    kReservedText},
        FailureCase{"Relocated", kReadWrite, ForeignData(), true, Side::Program, kRelocatedText},
        FailureCase{"LibraryReportsAndTheProcessGoesOn", kReadWrite, ForeignData(), false, Side::Library,
                    kReservedText},
        FailureCase{"LibraryGetsProtNone", PROT_NONE, {}, false, Side::Library, kReservedText}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace

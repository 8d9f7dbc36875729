// The shared heap between this test program and the sharemem_user fixture
// library: blocks cross between them through the entry points the first module
// published, the page lives exactly as long as some module holds it, and every
// set-up failure carries its message without harming what lies at the address.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "LibraryHandle.h"
#include "sharemem/ShareMem.h"
#include "sharemem/Testing.h"
#ifdef _WIN32
#include "SystemMessage.h"
#include "win32/Process.h"
#else
#include "linux/Process.h"
#endif

using process::kAddress;
using process::Mapped;
using process::Occupant;

namespace {

// The fixture library, loaded as the harness loads a library.
class UserLibrary {
public:
    UserLibrary() : library_(loader::api::LoadLibraryA(SHAREMEM_USER_PATH))
    {
        if (library_ == nullptr)
            throw std::runtime_error("cannot load " SHAREMEM_USER_PATH);
        Resolve(initialize, "ShareMemInitialize");
        Resolve(finalize, "ShareMemFinalize");
        Resolve(allocate, "ShareMemAllocate");
        Resolve(free, "ShareMemFree");
        Resolve(reallocate, "ShareMemReallocate");
        Resolve(refusal, "ShareMemRefusal");
    }

    static bool Loaded() { return testing_support::IsLoaded(SHAREMEM_USER_PATH); }

    const char* (*initialize)() = nullptr;  // null, or the set-up's message
    void (*finalize)() = nullptr;
    void* (*allocate)(std::size_t) = nullptr;
    void (*free)(void*) = nullptr;
    void* (*reallocate)(void*, std::size_t) = nullptr;
    const char* (*refusal)(std::size_t) = nullptr;  // null, or why an allocation was refused

private:
    template <class Function>
    void Resolve(Function& function, const char* name)
    {
        function = testing_support::ExportOf<Function>(library_.get(), name);
        if (function == nullptr)
            throw std::runtime_error(std::string("no export ") + name);
    }

    testing_support::ScopedLibrary library_;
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

#ifdef _WIN32
// The process heap's entry points take the heap and flags first.
using sharemem::detail::SystemSize;
void* __stdcall CountingHeapAlloc(void*, unsigned long, SystemSize size)
{
    return CountingAllocate(size);
}
int __stdcall CountingHeapFree(void*, unsigned long, void* block)
{
    CountingFree(block);
    return 1;
}
void* __stdcall CountingHeapReAlloc(void*, unsigned long, void* block, SystemSize size)
{
    return CountingReallocate(block, size);
}
const sharemem::Allocator kCountingAllocator{nullptr, &CountingHeapAlloc, &CountingHeapFree, &CountingHeapReAlloc};
#else
const sharemem::Allocator kCountingAllocator{&CountingAllocate, &CountingFree, &CountingReallocate};
#endif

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
    sharemem::testing::PublishAllocator(kCountingAllocator);
    const sharemem::Unit program;
    const UserLibrary library;
    ASSERT_EQ(library.initialize(), nullptr);

    auto allocate = [&](Side side, std::size_t size) {
        return side == Side::Program ? sharemem::Allocate(size) : library.allocate(size);
    };
    auto reallocate = [&](Side side, void* block, std::size_t size) {
        return side == Side::Program ? sharemem::Reallocate(block, size) : library.reallocate(block, size);
    };
    auto release = [&](Side side, void* block) { side == Side::Program ? sharemem::Free(block) : library.free(block); };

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

// The page holds the system's entry points, not code of the module that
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

// The system's entry points keep the C library's promises: Reallocate of null
// allocates, and a grown block keeps its bytes.
TEST_F(SharedHeap, SystemAllocatorKeepsTheCLibrarysPromises)
{
    const sharemem::Unit program;
    const UserLibrary library;
    ASSERT_EQ(library.initialize(), nullptr);
    char* const block = static_cast<char*>(library.reallocate(nullptr, 4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "PDF", 4);
    char* const grown = static_cast<char*>(sharemem::Reallocate(block, 1 << 20));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "PDF");
    library.free(grown);
    library.finalize();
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
        EXPECT_STREQ(library.refusal(10), "sharemem::Allocate was called while this module holds no sharemem::Unit");
    }
    std::optional<sharemem::Unit> program(std::in_place);
    program.reset();
    ASSERT_FALSE(Mapped(kAddress));
    expectRefused("after the last Unit");
}

// Any other failure of the system's call carries the system's own text. It
// leaves the address free, so it runs in this process.
TEST_F(SharedHeap, OtherSystemFailureCarriesTheSystemsText)
{
    sharemem::testing::SetReserveFunction(&process::ReserveWithoutMemory);
    try {
        const sharemem::Unit unit;
        FAIL() << "the set-up succeeded";
    } catch (const sharemem::SetupError& e) {
#ifdef _WIN32
        // The system words the error in the language of its message texts
        // (Wine and Windows differently, too): our prefix, then its sentence
        // as FormatMessage gives it here, closed by our full stop in place of
        // the sentence's own ASCII one.
        std::string sentence = testing_support::SystemMessage(ERROR_NOT_ENOUGH_MEMORY);
        if (sentence.ends_with('.'))
            sentence.pop_back();
        EXPECT_EQ(std::string(e.what()), "Shared Memory Allocator setup failed: " + sentence + ".");
#else
        EXPECT_STREQ(e.what(), "Shared Memory Allocator setup failed: Cannot allocate memory.");
#endif
    }
    EXPECT_EQ(sharemem::testing::HeldPage(), nullptr);
    EXPECT_FALSE(Mapped(kAddress));
}

// Set-up failures, each in a process of its own, since they fill the address.

std::vector<unsigned char> Bytes(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    return {bytes, bytes + size};
}

std::vector<unsigned char> ForeignData()
{
    return std::vector<unsigned char>(64, 0xA5);
}

#ifdef _WIN32
// A page as this unit lays it out, for places where the unit must not take it.
std::vector<unsigned char> OurLayout()
{
    sharemem::Page page{};
    page.magic = sharemem::kPageMagic;
    page.version = sharemem::kPageLayoutVersion;
    page.references = 1;
    return Bytes(&page, sizeof page);
}
#endif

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

enum class Reservation { AtTheAddress, AsAHint };

struct FailureCase {
    const char* name;
    Occupant occupant;  // what lies at the address beforehand
    std::vector<unsigned char> fill;
    Reservation reservation;
    Side initialises;
    std::string message;
};

void PrintTo(const FailureCase& failure, std::ostream* out)
{
    *out << failure.name;
}

// Tries the set-up as the case says and reports, a line each: the message, what
// became of what lay at the address, and of any misplaced page, and whether the
// initialising module is left without a page.
std::string TrySetUp(const FailureCase& failure)
{
    process::Occupy(failure.occupant, failure.fill);
    if (failure.reservation == Reservation::AsAHint)
        sharemem::testing::SetReserveFunction(&process::ReserveAsAHint);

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
        if (library.refusal(1) == nullptr)
            report += "\nthe library holds a page";
    }

    report += process::Untouched(failure.occupant, failure.fill) ? "\nwhat lay at the address untouched"
                                                                 : "\nwhat lay at the address changed";
    if (process::misplaced != nullptr)
        report += Mapped(process::misplaced) ? "\nmisplaced page left mapped" : "\nmisplaced page unmapped";
    if (sharemem::testing::HeldPage() != nullptr)
        report += "\nthe program holds a page";
    return report;
}

// Ends this process with the report on its standard error, for the death test
// that runs it.
[[noreturn]] void ReportAndExit(const std::string& report)
{
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(0);
}

// A pattern that matches exactly `text`, in either regular-expression dialect
// that death tests use.
std::string Exactly(const std::string& text)
{
    std::string pattern = "^";
    for (const char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

class SetupFails : public testing::TestWithParam<FailureCase> {};

TEST_P(SetupFails, WithItsMessageAndNothingHeld)
{
    const FailureCase& failure = GetParam();
    std::string expected = failure.message + "\nwhat lay at the address untouched";
    if (failure.reservation == Reservation::AsAHint)
        expected += "\nmisplaced page unmapped";
    EXPECT_EXIT(ReportAndExit(TrySetUp(failure)), testing::ExitedWithCode(0), Exactly(expected));
}

// The cases of every system, then those that only a Win32 process can tell
// apart from a page this unit placed, even where the bytes carry its layout.
std::vector<FailureCase> FailureCases()
{
    std::vector<FailureCase> cases{
        {"ForeignData", Occupant::ReadWrite, ForeignData(), Reservation::AtTheAddress, Side::Program, kReservedText},
        {"NoAccess", Occupant::NoAccess, {}, Reservation::AtTheAddress, Side::Program, kReservedText},
        {"OtherMagic", Occupant::ReadWrite, OtherMagic(), Reservation::AtTheAddress, Side::Program, kReservedText},
        {"OtherLayoutVersion", Occupant::ReadWrite, OtherVersion(), Reservation::AtTheAddress, Side::Program,
         kReservedText},
        {"Relocated", Occupant::ReadWrite, ForeignData(), Reservation::AsAHint, Side::Program, kRelocatedText},
        {"LibraryReportsAndTheProcessGoesOn", Occupant::ReadWrite, ForeignData(), Reservation::AtTheAddress,
         Side::Library, kReservedText},
        {"LibraryGetsNoAccess", Occupant::NoAccess, {}, Reservation::AtTheAddress, Side::Library, kReservedText},
    };
#ifdef _WIN32
    cases.push_back(
        {"ReservedOnly", Occupant::ReservedOnly, {}, Reservation::AtTheAddress, Side::Program, kReservedText});
    cases.push_back({"OurLayoutReadOnly", Occupant::ReadOnly, OurLayout(), Reservation::AtTheAddress, Side::Program,
                     kReservedText});
    cases.push_back({"OurLayoutInsideALargerRegion", Occupant::InsideALargerRegion, OurLayout(),
                     Reservation::AtTheAddress, Side::Program, kReservedText});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ShareMem, SetupFails, testing::ValuesIn(FailureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace

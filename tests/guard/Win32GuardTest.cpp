// What only the Windows guard meets: faults that a library or the system
// handle themselves, which must stay theirs; a library's own unhandled-
// exception filter; a fault outside any call, which ends the process with
// the harness's own line; and the structures of another compiler's C++
// throw, read from records that are broken in every way a record can be.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "ForeignThrow.h"
#include "ForeignThrowLayout.h"
#include "LibraryPress.h"

using namespace guard_tests;

namespace {

TEST(OwnHandling, FaultsTheLibraryHandlesItselfStayItsOwn)
{
    EXPECT_EQ(Press(Fixture("handles_own_fault")), "Quilmet handled its own faults");
}

// The library's filter, left behind in its unloaded code, would end the
// process quietly at the next fault; the guard puts its own back.
TEST(OwnHandling, ALibrarysOwnFilterDoesNotOutliveItsCall)
{
    EXPECT_EQ(Press(Fixture("installs_own_filter")), "Quilmet installed its own filter");
    EXPECT_EQ(FaultOf(Fixture("read_null")).value_or("the press returned text").substr(0, 26),
              "Access violation at addres");
    EXPECT_EQ(Press(Fixture("ascii")), kGoodText);
}

// The library's filter, installed in its start-up once the guard is in use,
// would end the process quietly at the fault in its call; the guard puts its
// own back first.
TEST(OwnHandling, AFilterInstalledAtStartUpDoesNotCatchTheCallsFault)
{
    ASSERT_EQ(Press(Fixture("ascii")), kGoodText);
    EXPECT_EQ(FaultOf(Fixture("filter_at_start_up")).value_or("the press returned text").substr(0, 26),
              "Access violation at addres");
    EXPECT_EQ(Press(Fixture("ascii")), kGoodText);
}

// A fault that no call is guarded for, such as one in code that a library
// left running, ends the process by that fault after one line that names
// it and the library last released.
TEST(FaultOutsideTheGuardDeathTest, EndsTheProcessAfterTheHarnesssLine)
{
    const auto readAddressZero = [] {
        if (Press(Fixture("ascii")) != kGoodText)
            std::_Exit(71);
        static_cast<void>(*static_cast<volatile const int*>(nullptr));
    };
    const auto line = [](const std::string& output) {
        return std::regex_match(output, std::regex("guard_tests: fatal fault outside a library call: Access violation "
                                                   "at address " ADDRESS " in module 'guard_tests\\.exe'\\. Read of "
                                                   "address " ZERO "; the library last released was Quilmet\\.Dll\n"));
    };
    EXPECT_EXIT(readAddressZero(), testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)),
                testing::Truly(line));
}

// Memory that cannot be read: a page without access, and one given back.
class Unreadable {
public:
    Unreadable()
    {
        noAccess_ = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
        released_ = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        VirtualFree(released_, 0, MEM_RELEASE);
    }
    Unreadable(const Unreadable&) = delete;
    Unreadable& operator=(const Unreadable&) = delete;
    ~Unreadable() { VirtualFree(noAccess_, 0, MEM_RELEASE); }

    void* noAccess() const { return noAccess_; }
    void* released() const { return released_; }

private:
    void* noAccess_;
    void* released_;
};

// A throw of quilmet::PaperJam, derived from std::exception, laid out as that
// compiler lays it out; each case breaks one part of it before it is read.
struct Throw {
    foreign_throw::Arena arena{};
    foreign_throw::Layout layout{arena, {".?AVPaperJam@quilmet@@", ".?AVexception@std@@"}};
    char what[32] = "Paper jam in tray 2";
    foreign_throw::StandardObject object{nullptr, what, false};
    EXCEPTION_RECORD record{};

    Throw()
    {
        record.ExceptionCode = foreign_throw::kCode;
        record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
        record.NumberParameters = foreign_throw::Layout::ParameterCount();
        ULONG_PTR information[4];
        layout.Fill(&object, information);
        std::memcpy(record.ExceptionInformation, information, sizeof information);
    }

    foreign_throw::CatchableType& Type(int index)
    {
        auto* array = static_cast<std::int32_t*>(layout.At(layout.throwInfo->catchableTypes));
        return *static_cast<foreign_throw::CatchableType*>(layout.At(array[1 + index]));
    }
    std::int32_t& Count() { return *static_cast<std::int32_t*>(layout.At(layout.throwInfo->catchableTypes)); }
};

struct BrokenCase {
    const char* name;
    void (*breakIt)(Throw& thrown, const Unreadable& memory);
    const char* typeName;
    bool standard;
    const char* what;
};

void PrintTo(const BrokenCase& brokenCase, std::ostream* out)
{
    *out << brokenCase.name;
}

const BrokenCase kBrokenCases[] = {
    {"intact", [](Throw&, const Unreadable&) {}, ".?AVPaperJam@quilmet@@", true, "Paper jam in tray 2"},
    {"magic_of_no_version", [](Throw& t, const Unreadable&) { t.record.ExceptionInformation[0] = 0x12345678; }, "",
     false, ""},
    {"too_few_parameters", [](Throw& t, const Unreadable&) { t.record.NumberParameters = 2; }, "", false, ""},
    {"too_many_parameters", [](Throw& t, const Unreadable&) { t.record.NumberParameters = 1000; }, "", false, ""},
    {"null_throw_info", [](Throw& t, const Unreadable&) { t.record.ExceptionInformation[2] = 0; }, "", false, ""},
    {"throw_info_without_access",
     [](Throw& t, const Unreadable& m) {
         t.record.ExceptionInformation[2] = reinterpret_cast<ULONG_PTR>(m.noAccess());
     },
     "", false, ""},
    {"throw_info_released",
     [](Throw& t, const Unreadable& m) {
         t.record.ExceptionInformation[2] = reinterpret_cast<ULONG_PTR>(m.released());
     },
     "", false, ""},
    {"count_beyond_any_hierarchy", [](Throw& t, const Unreadable&) { t.Count() = 100000; }, "", false, ""},
    {"negative_count", [](Throw& t, const Unreadable&) { t.Count() = -1; }, "", false, ""},
    {"type_descriptor_without_access",
     [](Throw& t, const Unreadable& m) { t.Type(0).type = t.layout.Field(m.noAccess()); }, "", true,
     "Paper jam in tray 2"},
    {"base_descriptor_released", [](Throw& t, const Unreadable& m) { t.Type(1).type = t.layout.Field(m.released()); },
     ".?AVPaperJam@quilmet@@", false, ""},
    {"null_object", [](Throw& t, const Unreadable&) { t.record.ExceptionInformation[1] = 0; }, ".?AVPaperJam@quilmet@@",
     true, ""},
    {"what_without_access", [](Throw& t, const Unreadable& m) { t.object.what = static_cast<char*>(m.noAccess()); },
     ".?AVPaperJam@quilmet@@", true, ""},
    {"virtual_base_table_released",
     [](Throw& t, const Unreadable& m) {
         t.Type(1).virtualBaseTableDisplacement = 0;
         t.object.virtualTable = m.released();
     },
     ".?AVPaperJam@quilmet@@", true, ""},
};

class BrokenThrow : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenThrow, GivesWhatCanBeReadAndNeverFaults)
{
    const BrokenCase brokenCase = GetParam();
    const Unreadable memory;
    Throw thrown;
    brokenCase.breakIt(thrown, memory);
    loader::win32::ForeignThrow read{};
    loader::win32::ReadForeignThrow(thrown.record, read);
    EXPECT_STREQ(read.typeName, brokenCase.typeName);
    EXPECT_EQ(read.standard, brokenCase.standard);
    EXPECT_STREQ(read.what, brokenCase.what);
}

INSTANTIATE_TEST_SUITE_P(Guard, BrokenThrow, testing::ValuesIn(kBrokenCases),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST(ForeignThrow, ALongWhatTextIsCutNotOverrun)
{
    Throw thrown;
    const std::string longWhat(5000, 'w');
    thrown.object.what = longWhat.c_str();
    loader::win32::ForeignThrow read{};
    loader::win32::ReadForeignThrow(thrown.record, read);
    EXPECT_EQ(std::string(read.what), std::string(1023, 'w'));
}

TEST(UndecorateTypeName, GivesTheClassInItsNamespaces)
{
    const struct {
        const char* decorated;
        const char* expected;
    } cases[] = {
        {".?AVScannerJammed@@", "ScannerJammed"},
        {".?AVruntime_error@std@@", "std::runtime_error"},
        {".?AUPage@scan@quilmet@@", "quilmet::scan::Page"},
        {".?AV?$basic_string@DU?$char_traits@D@std@@@std@@", ".?AV?$basic_string@DU?$char_traits@D@std@@@std@@"},
        {".?AW4Mode@@", ".?AW4Mode@@"},
        {"no decoration", "no decoration"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        loader::win32::UndecorateTypeName(c.decorated, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.decorated;
    }
    char small[8];
    loader::win32::UndecorateTypeName(".?AVruntime_error@std@@", small, sizeof small);
    EXPECT_STREQ(small, "std::ru");
}

}  // namespace

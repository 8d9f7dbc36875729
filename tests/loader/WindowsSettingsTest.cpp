// The settings that the harness keeps as its own (loader/ProcessSettings.h),
// pressed against libraries that change them and leave them so: after the
// press each setting is what the test program had before it. Each press is
// made as the harness makes it (LoadLibraryA with the fixture's path,
// GetProcAddress, loader::CallForText, FreeLibrary: tests/guard/LibraryPress.h),
// in a file of its own that does not include the system's header, so that the
// loader's calls are the ones made. The search cases put Quilmet.Dll beside
// this executable, in a folder of its own, so the cases run one at a time.

#include <windows.h>

#include <float.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "LibraryPress.h"
#include "TempFolder.h"
#include "loader/Guard.h"
#include "loader/ProcessSettings.h"

// Last: its character-class macros (_S1, _M1 and the like) would break the
// C++ headers' templates.
#include <mbctype.h>

namespace fs = std::filesystem;
using guard_tests::Fixture;
using guard_tests::kGoodText;
using guard_tests::Press;

namespace {

// The harness's manifest makes it system DPI aware; a test program has no
// manifest, and Wine gives it per-monitor awareness then. So the test program
// takes the harness's awareness first, before the start-up takes its settings.
class HarnessStartUp : public testing::Environment {
public:
    void SetUp() override
    {
        SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_SYSTEM_AWARE);
        loader::KeepProcessSettings();
    }
};

const testing::Environment* const kStartUp = testing::AddGlobalTestEnvironment(new HarnessStartUp);

// The exception flags of the two floating-point units, which a computation
// sets and leaves set; only the masks and modes around them are settings.
constexpr unsigned int kSseFlags = 0x003F;

unsigned short X87ControlWord()
{
    unsigned short control = 0;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    return control;
}

unsigned int SseControl()
{
    unsigned int status = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(status));
    return status & ~kSseFlags;
}

// The settings of the calling thread that a library may change, each read the
// way code in the process reads it.
struct ThreadSettings {
    unsigned int runtimeControl;         // _controlfp(0, 0): both units as the C runtime reports them
    unsigned short x87Control;           // fnstcw: exception masks and precision of the x87 unit
    unsigned int sseControl;             // stmxcsr: exception masks and rounding of SSE
    DPI_AWARENESS_CONTEXT dpiAwareness;  // GetThreadDpiAwarenessContext
    LCID threadLocale;                   // GetThreadLocale
    std::string runtimeLocale;           // setlocale(LC_ALL, nullptr)
    int multibyteCodePage;               // _getmbcp

    static ThreadSettings Now()
    {
        return {_controlfp(0, 0),  X87ControlWord(),
                SseControl(),      GetThreadDpiAwarenessContext(),
                GetThreadLocale(), std::setlocale(LC_ALL, nullptr),
                _getmbcp()};
    }

    // A context is a handle that differs between reads of the same
    // awareness, so awareness is compared by the system.
    friend bool operator==(const ThreadSettings& a, const ThreadSettings& b)
    {
        return a.runtimeControl == b.runtimeControl && a.x87Control == b.x87Control && a.sseControl == b.sseControl &&
               AreDpiAwarenessContextsEqual(a.dpiAwareness, b.dpiAwareness) && a.threadLocale == b.threadLocale &&
               a.runtimeLocale == b.runtimeLocale && a.multibyteCodePage == b.multibyteCodePage;
    }
};

const char* AwarenessName(DPI_AWARENESS_CONTEXT context)
{
    if (AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_UNAWARE))
        return "unaware";
    if (AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_SYSTEM_AWARE))
        return "system aware";
    if (AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE))
        return "per-monitor aware";
    if (AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        return "per-monitor aware v2";
    return "another awareness";
}

void PrintTo(const ThreadSettings& settings, std::ostream* out)
{
    *out << std::hex << "{_controlfp 0x" << settings.runtimeControl << ", x87 0x" << settings.x87Control << ", MXCSR 0x"
         << settings.sseControl << ", DPI " << AwarenessName(settings.dpiAwareness) << ", thread locale 0x"
         << settings.threadLocale << std::dec << ", C runtime locale \"" << settings.runtimeLocale
         << "\", multibyte code page " << settings.multibyteCodePage << "}";
}

// Takes the thread's settings when made and puts them back when it goes, so
// that a case whose library did change them leaves the next case a thread
// as it found it. The checks compare with what it took.
class SettingsBefore {
public:
    SettingsBefore() = default;
    SettingsBefore(const SettingsBefore&) = delete;
    SettingsBefore& operator=(const SettingsBefore&) = delete;
    ~SettingsBefore()
    {
        __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(kept_.x87Control));
        __asm__ volatile("ldmxcsr %0" : : "m"(kept_.sseControl));
        SetThreadDpiAwarenessContext(kept_.dpiAwareness);
        SetThreadLocale(kept_.threadLocale);
        std::setlocale(LC_ALL, kept_.runtimeLocale.c_str());
        _setmbcp(kept_.multibyteCodePage);
    }

    const ThreadSettings& settings() const { return kept_; }

private:
    const ThreadSettings kept_ = ThreadSettings::Now();
};

// What the thread's arithmetic gives: the results of a fresh process are
// infinity for 1.0 / 0.0, NaN for sqrt(-1.0) and the double nearest to 1/3
// for 1.0 / 3.0 (which the compiler folds at full precision). An unmasked
// trap faults instead; a precision of 24 bits rounds the third to a float's
// (on i686, whose doubles are computed by the x87 unit).
struct Arithmetic {
    double quotientByZero;
    double rootOfMinusOne;
    double third;
};

Arithmetic Compute()
{
    volatile double one = 1.0;
    volatile double zero = 0.0;
    volatile double minusOne = -1.0;
    volatile double three = 3.0;
    volatile double quotient = one / zero;
    volatile double root = std::sqrt(minusOne);
    volatile double third = one / three;
    return {quotient, root, third};
}

struct SettingsCase {
    const char* fixture;
    const char* text;  // what the library returns from its call
};

void PrintTo(const SettingsCase& settingsCase, std::ostream* out)
{
    *out << settingsCase.fixture;
}

// Each library changes what its name says; the case compares every setting,
// since a change of one must not take another along on its way back.
const SettingsCase kSettingsCases[] = {
    // The x87 control word and MXCSR, read by fnstcw and stmxcsr and by
    // _controlfp(0, 0); then the arithmetic, which must not fault.
    {"unmasks_fp_exceptions", "FP traps unmasked"},
    // The x87 control word's precision bits, read by fnstcw.
    {"sets_x87_precision", "x87 precision set to 24 bits"},
    // The thread's awareness, read by GetThreadDpiAwarenessContext and compared
    // by AreDpiAwarenessContextsEqual.
    {"dpi_unaware_thread", "thread made DPI unaware"},
    // GetThreadLocale, setlocale(LC_ALL, nullptr) and _getmbcp.
    {"sets_thread_locale", "locale set to German"},
};

class SettingsKept : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsKept, ThePressLeavesTheThreadsSettingsAsTheyWere)
{
    const SettingsBefore before;
    ASSERT_EQ(Press(Fixture(GetParam().fixture)), GetParam().text);
    EXPECT_EQ(ThreadSettings::Now(), before.settings());

    const Arithmetic arithmetic = Compute();
    EXPECT_EQ(arithmetic.quotientByZero, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(arithmetic.rootOfMinusOne)) << arithmetic.rootOfMinusOne;
    EXPECT_EQ(arithmetic.third, 1.0 / 3.0) << std::setprecision(17) << arithmetic.third;
}

INSTANTIATE_TEST_SUITE_P(Loader, SettingsKept, testing::ValuesIn(kSettingsCases),
                         [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.fixture; });

// --- The library search ---

fs::path OwnFolder()
{
    std::wstring path(MAX_PATH * 4, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return fs::path(path).parent_path();
}

// The process's DLL directory (SetDllDirectoryW), empty when none is set.
fs::path DllDirectory()
{
    wchar_t folder[MAX_PATH * 4];
    const DWORD length = GetDllDirectoryW(DWORD(std::size(folder)), folder);
    return length < std::size(folder) ? fs::path(std::wstring(folder, length)) : fs::path();
}

// False too when either folder does not exist, the empty path among them.
bool SameFolder(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error);
}

fs::path MadeFolder(const fs::path& folder)
{
    fs::create_directory(folder);
    return folder;
}

// A copy of a fixture library, removed when the object goes.
class PlacedLibrary {
public:
    PlacedLibrary(const std::string& fixture, fs::path target) : target_(std::move(target))
    {
        fs::copy_file(Fixture(fixture), target_);
    }
    PlacedLibrary(const PlacedLibrary&) = delete;
    PlacedLibrary& operator=(const PlacedLibrary&) = delete;
    ~PlacedLibrary()
    {
        std::error_code ignored;
        fs::remove(target_, ignored);
    }

private:
    fs::path target_;
};

// The process's working directory for the life of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    ~WorkingDirectory()
    {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }

private:
    fs::path previous_;
};

// An environment variable of the process for the life of the object.
class EnvironmentVariable {
public:
    EnvironmentVariable(const wchar_t* name, const fs::path& value) : name_(name)
    {
        SetEnvironmentVariableW(name_, value.wstring().c_str());
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
    ~EnvironmentVariable() { SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

// A folder added to the library search by the test itself, and removed again.
class AddedDllDirectory {
public:
    explicit AddedDllDirectory(const fs::path& folder) : cookie_(AddDllDirectory(folder.wstring().c_str()))
    {
        if (cookie_ == nullptr)
            throw std::system_error(int(GetLastError()), std::system_category(), "AddDllDirectory");
    }
    AddedDllDirectory(const AddedDllDirectory&) = delete;
    AddedDllDirectory& operator=(const AddedDllDirectory&) = delete;
    ~AddedDllDirectory() { RemoveDllDirectory(cookie_); }

private:
    DLL_DIRECTORY_COOKIE cookie_;
};

// A press by the name alone: the library's text, or the press's error when
// nothing could be loaded under that name ("cannot load <name>").
std::string PressByName(const std::string& name)
{
    try {
        return Press(name);
    } catch (const loader::LibraryFault&) {
        throw;
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

constexpr char kLibraryName[] = "Quilmet.Dll";

// A working directory of the case's own with a planted Quilmet.Dll in it,
// another Quilmet.Dll beside this executable (the ascii fixture), and a
// folder outside every search.
class SearchAfterPress : public testing::Test {
protected:
    const TempFolder root_;
    const fs::path workingFolder_ = MadeFolder(root_.path() / "cwd");
    const fs::path extra_ = MadeFolder(root_.path() / "extra");
    const PlacedLibrary planted_{"counters", workingFolder_ / kLibraryName};
    std::optional<PlacedLibrary> beside_{std::in_place, "ascii", OwnFolder() / kLibraryName};
    const WorkingDirectory workingDirectory_{workingFolder_};
};

// The library resets the DLL directory in its DllMain as it is unloaded,
// which would bring the working directory back into the search. Checked by
// GetDllDirectoryW, which names the harness's own folder again, and by
// bare-name presses: without a copy beside the executable and with one, the
// planted copy is never loaded. The load without a copy beside the
// executable comes first, right after the release: the end of any later
// library call puts the harness's folder back too, which would hide a
// release that left it reset.
TEST_F(SearchAfterPress, AResetOfTheDllDirectoryInTheLibrarysShutdownIsUndone)
{
    beside_.reset();
    ASSERT_EQ(Press(Fixture("resets_dll_directory_on_unload")), "resets the DLL directory when unloaded");
    EXPECT_TRUE(SameFolder(DllDirectory(), OwnFolder())) << "the DLL directory is " << DllDirectory();
    EXPECT_EQ(PressByName(kLibraryName), "cannot load Quilmet.Dll");
    beside_.emplace("ascii", OwnFolder() / kLibraryName);
    EXPECT_EQ(PressByName(kLibraryName), kGoodText);
}

// The library limits the search to system32, which leaves the executable's
// folder out. Checked by a bare-name press, which still gets the copy beside
// the executable (the setting itself cannot be read back).
TEST_F(SearchAfterPress, ASearchLimitedToSystem32StillFindsTheLibraryBesideTheExecutable)
{
    ASSERT_EQ(Press(Fixture("search_system32_only")), "search limited to system32");
    EXPECT_EQ(PressByName(kLibraryName), kGoodText);
}

// The library adds a folder to the search and leaves it there. Checked by a
// bare-name load of a library that lies in that folder alone: found while
// the test itself has the folder added (the harness searches added folders,
// so the library's addition would be seen), and no longer after the release.
TEST_F(SearchAfterPress, AFolderTheLibraryAddedToTheSearchIsRemovedAfterItsRelease)
{
    const char kPluginName[] = "quilmet_plugin.dll";
    const PlacedLibrary plugin("ascii", extra_ / kPluginName);
    {
        const AddedDllDirectory added(extra_);
        ASSERT_EQ(PressByName(kPluginName), kGoodText)
            << "the process does not search folders added with AddDllDirectory";
    }
    ASSERT_EQ(PressByName(kPluginName), "cannot load quilmet_plugin.dll");

    const EnvironmentVariable named(L"QUILMET_FIXTURE_DLL_DIRECTORY", extra_);
    ASSERT_EQ(Press(Fixture("adds_dll_directory")), "folder added to the library search");
    EXPECT_EQ(PressByName(kPluginName), "cannot load quilmet_plugin.dll");
}

}  // namespace

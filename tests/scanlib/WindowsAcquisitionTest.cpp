// The TWAIN acquisition (twain/Acquire.h) with the project's test source
// through Wine's data source manager: the source's pages in each pixel type
// at three resolutions, every pixel against the pattern; each of the
// source's failures as the user reads it, and a good scan after it in the
// same process with nothing of the failed one left; a WM_QUIT during the
// wait; and the source the setting names.
//
// The library keeps the source's own settings, so the tests choose them the
// way a user leaves them on the device: QUILMET_SOURCE_MODE and
// QUILMET_SOURCE_DPI, which the source reads when it is opened; and
// QUILMET_SOURCE_FORM plays devices that write their samples in other forms.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "Pattern.h"
#include "Settings.h"
#include "WindowsFirstWindow.h"
#include "twain/Acquire.h"
#include "twain/TwainErrors.h"

namespace {

using namespace std::chrono_literals;
using scanlib::Colour;
using scanlib::ScannedPage;
using twain_source::Pattern;
using twain_source::PixelType;

constexpr char kSource[] = "Quilmet Test Source";
constexpr wchar_t kSessionWindow[] = L"Quilmet TWAIN session";
// The source signals while it is enabled, so a page that comes at all comes
// at once; the bound only keeps a broken scan from hanging a test.
constexpr std::chrono::milliseconds kWait = 20s;

const auto* const kFirstWindow = testing::AddGlobalTestEnvironment(new FirstWindow);

// The harness lets the system look for libraries in the system folders and
// the application's only, which leaves out the Windows folder where a 32-bit
// twain_32.dll lies: the scans here run under the same rule.
class HarnessSearchPath : public testing::Environment {
public:
    void SetUp() override { ASSERT_NE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), 0); }
};
const auto* const kSearchPath = testing::AddGlobalTestEnvironment(new HarnessSearchPath);

// Sets the source's variables for a scope; null leaves one unset.
class SourceState {
public:
    SourceState(const char* mode, const char* dpi, const char* failure = nullptr, const char* form = nullptr)
    {
        SetEnvironmentVariableA("QUILMET_SOURCE_MODE", mode);
        SetEnvironmentVariableA("QUILMET_SOURCE_DPI", dpi);
        SetEnvironmentVariableA("QUILMET_SOURCE_FAIL", failure);
        SetEnvironmentVariableA("QUILMET_SOURCE_FORM", form);
    }
    SourceState(const SourceState&) = delete;
    SourceState& operator=(const SourceState&) = delete;
    ~SourceState()
    {
        for (const char* name :
             {"QUILMET_SOURCE_MODE", "QUILMET_SOURCE_DPI", "QUILMET_SOURCE_FAIL", "QUILMET_SOURCE_FORM"})
            SetEnvironmentVariableA(name, nullptr);
    }
};

// Where the page first differs from the pattern's, or "" when it is the pattern.
std::string FirstDifference(const scanlib::Image& image, const Pattern& pattern)
{
    if (image.width != pattern.Width() || image.height != pattern.Height() ||
        image.bytesPerRow != pattern.BytesPerRow() || image.samples.size() < image.bytesPerRow * image.height)
        return "an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) + ", " +
               std::to_string(image.bytesPerRow) + " bytes a row, for a page of " + std::to_string(pattern.Width()) +
               " x " + std::to_string(pattern.Height()) + ", " + std::to_string(pattern.BytesPerRow());
    std::vector<std::uint8_t> expected(pattern.BytesPerRow());
    for (int y = 0; y < image.height; ++y) {
        pattern.Row(y, expected);
        const std::uint8_t* row = image.Row(y);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (row[i] != expected[i])
                return "row " + std::to_string(y) + ", byte " + std::to_string(i) + ": " + std::to_string(row[i]) +
                       " where the pattern has " + std::to_string(expected[i]);
        }
    }
    return "";
}

// Whether this thread has a window of that title, top-level or message-only.
// Other test programs, which share the desktop, may have theirs.
bool ThreadHasWindow(const wchar_t* title)
{
    for (HWND parent : {HWND(nullptr), HWND_MESSAGE}) {
        for (HWND window = FindWindowExW(parent, nullptr, nullptr, title); window;
             window = FindWindowExW(parent, window, nullptr, title)) {
            if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
                return true;
        }
    }
    return false;
}

// What the failed scan left behind: its window, the manager. "" when nothing.
std::string Leftovers()
{
    std::string left;
    if (ThreadHasWindow(kSessionWindow))
        left += "the session's window; ";
    if (GetModuleHandleW(L"twain_32.dll"))
        left += "the manager twain_32.dll; ";
    return left;
}

// A gray page at 150 dpi, the quickest to scan, checked whole.
void ExpectAGoodScan()
{
    const SourceState state("gray", "150");
    const ScannedPage page = scanlib::twain::AcquirePage(std::nullopt, kWait);
    EXPECT_EQ(page.device, kSource);
    EXPECT_EQ(FirstDifference(page.image, Pattern(PixelType::Gray, 150, 150)), "");
}

struct PageCase {
    const char* name;
    const char* mode;
    const char* dpi;
    const char* failure;
    PixelType type;
    int resolution;
    Colour colour;
    int depth;
    const char* modeName;
    const char* form = nullptr;  // how the device writes its samples (SampleForm.h)
};

class Pages : public testing::TestWithParam<PageCase> {};

TEST_P(Pages, AreThePatternAtTheSourcesOwnSettings)
{
    const PageCase& c = GetParam();
    const SourceState state(c.mode, c.dpi, c.failure, c.form);
    const ScannedPage page = scanlib::twain::AcquirePage(std::nullopt, kWait);
    EXPECT_EQ(page.device, kSource);
    EXPECT_EQ(page.mode, c.modeName);
    EXPECT_EQ(page.xDpi, c.resolution);
    EXPECT_EQ(page.yDpi, c.resolution);
    EXPECT_EQ(page.image.colour, c.colour);
    EXPECT_EQ(page.image.depth, c.depth);
    EXPECT_EQ(FirstDifference(page.image, Pattern(c.type, c.resolution, c.resolution, c.depth)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Pages,
    testing::Values(
        PageCase{"bw_150", "bw", "150", nullptr, PixelType::LineArt, 150, Colour::LineArt, 1, "BW"},
        PageCase{"bw_300", "bw", "300", nullptr, PixelType::LineArt, 300, Colour::LineArt, 1, "BW"},
        PageCase{"bw_600", "bw", "600", nullptr, PixelType::LineArt, 600, Colour::LineArt, 1, "BW"},
        PageCase{"gray_150", "gray", "150", nullptr, PixelType::Gray, 150, Colour::Gray, 8, "Gray"},
        PageCase{"gray_300", "gray", "300", nullptr, PixelType::Gray, 300, Colour::Gray, 8, "Gray"},
        PageCase{"gray_600", "gray", "600", nullptr, PixelType::Gray, 600, Colour::Gray, 8, "Gray"},
        PageCase{"rgb_150", "rgb", "150", nullptr, PixelType::Rgb, 150, Colour::Color, 8, "RGB"},
        PageCase{"rgb_300", "rgb", "300", nullptr, PixelType::Rgb, 300, Colour::Color, 8, "RGB"},
        PageCase{"rgb_600", "rgb", "600", nullptr, PixelType::Rgb, 600, Colour::Color, 8, "RGB"},
        // The source's factory settings, and a device of one resolution
        // that refuses any other: the library sets neither.
        PageCase{"unset", nullptr, nullptr, nullptr, PixelType::Rgb, 300, Colour::Color, 8, "RGB"},
        PageCase{"fixed_resolution", "bw", "600", "refuses-resolution", PixelType::LineArt, 200, Colour::LineArt, 1,
                 "BW"},
        // Devices that write their samples otherwise: the page is the same.
        PageCase{"bw_vanilla", "bw", "150", nullptr, PixelType::LineArt, 150, Colour::LineArt, 1, "BW", "vanilla"},
        PageCase{"bw_lsb_first", "bw", "150", nullptr, PixelType::LineArt, 150, Colour::LineArt, 1, "BW", "lsb-first"},
        PageCase{"gray_vanilla", "gray", "150", nullptr, PixelType::Gray, 150, Colour::Gray, 8, "Gray", "vanilla"},
        PageCase{"gray_16_bit_vanilla", "gray", "150", nullptr, PixelType::Gray, 150, Colour::Gray, 16, "Gray 16-bit",
                 "16-bit,vanilla"},
        PageCase{"rgb_16_bit", "rgb", "150", nullptr, PixelType::Rgb, 150, Colour::Color, 16, "RGB 16-bit", "16-bit"},
        PageCase{"rgb_vanilla", "rgb", "150", nullptr, PixelType::Rgb, 150, Colour::Color, 8, "RGB", "vanilla"}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Kind { NoScanner, Source, Transfer, Cancelled, Timeout };

bool IsKind(const scanlib::ScanError& error, Kind kind)
{
    switch (kind) {
    case Kind::NoScanner:
        return dynamic_cast<const scanlib::NoScannerError*>(&error) != nullptr;
    case Kind::Source:
        return dynamic_cast<const scanlib::SourceError*>(&error) != nullptr &&
               dynamic_cast<const scanlib::TransferError*>(&error) == nullptr;
    case Kind::Transfer:
        return dynamic_cast<const scanlib::TransferError*>(&error) != nullptr;
    case Kind::Cancelled:
        return dynamic_cast<const scanlib::CancelledError*>(&error) != nullptr;
    case Kind::Timeout:
        return dynamic_cast<const scanlib::PageTimeoutError*>(&error) != nullptr;
    }
    return false;
}

struct FailureCase {
    const char* name;
    const char* failure;
    const char* device;  // null: the manager's default
    Kind kind;
    int condition;  // of a SourceError; -1 for the other kinds
    const char* text;
};

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, SayWhatHappenedAndLeaveNothingBehind)
{
    const FailureCase& c = GetParam();
    {
        const SourceState state("gray", "150", c.failure);
        const std::optional<std::string> device = c.device ? std::optional<std::string>(c.device) : std::nullopt;
        try {
            scanlib::twain::AcquirePage(device, 1s);
            ADD_FAILURE() << "the scan succeeded";
        } catch (const scanlib::ScanError& error) {
            EXPECT_EQ(std::string(error.what()), c.text);
            EXPECT_TRUE(IsKind(error, c.kind)) << typeid(error).name();
            const auto* refusal = dynamic_cast<const scanlib::SourceError*>(&error);
            EXPECT_EQ(refusal ? refusal->condition() : -1, c.condition);
        }
    }
    EXPECT_EQ(Leftovers(), "");
    ExpectAGoodScan();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Failures,
    testing::Values(
        // Wine's manager reports any failed open as its own TWCC_OPERATIONERROR.
        FailureCase{"refuses_open", "refuses-open", nullptr, Kind::Source, 5,
                    "Scanner Quilmet Test Source could not be opened: the scanner reported an error "
                    "(TWAIN condition code 5)."},
        FailureCase{"no_paper", "no-paper", nullptr, Kind::Source, 5,
                    "Scanner Quilmet Test Source could not start scanning: the document feeder is empty "
                    "(TWAIN condition code 5)."},
        FailureCase{"offline", "offline", nullptr, Kind::Source, 23,
                    "Scanner Quilmet Test Source could not start scanning: the scanner is offline; check that it "
                    "is connected and switched on (TWAIN condition code 23)."},
        FailureCase{"native_only", "native-only", nullptr, Kind::Source, 10,
                    "Scanner Quilmet Test Source refused to hand over the page by memory transfer "
                    "(ICAP_XFERMECH): the scanner does not support this value (TWAIN condition code 10)."},
        FailureCase{"never_signals", "never-signals", nullptr, Kind::Timeout, -1,
                    "Scanner Quilmet Test Source did not deliver a page within 1 second."},
        FailureCase{"stops_mid_page", "stops-mid-page", nullptr, Kind::Transfer, 5,
                    "Scanner Quilmet Test Source stopped while sending the page: the scanner reported an error "
                    "(TWAIN condition code 5)."},
        FailureCase{"jams", "jams", nullptr, Kind::Transfer, 20,
                    "Scanner Quilmet Test Source stopped while sending the page: the paper is jammed "
                    "(TWAIN condition code 20)."},
        FailureCase{"cancels", "cancels", nullptr, Kind::Cancelled, -1,
                    "Scanner Quilmet Test Source: the scan was cancelled."},
        FailureCase{"named_missing", nullptr, "Quilmet Flatbed", Kind::NoScanner, -1,
                    "Scanner Quilmet Flatbed not found; TWAIN offers \"Quilmet Test Source\"."}),
    [](const auto& info) { return std::string(info.param.name); });

// Ends the wait from the thread's own loop: the timer's procedure runs only
// when the scan dispatches the timer's message.
void CALLBACK QuitFromTimer(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    PostQuitMessage(7);
}

struct QuitCase {
    const char* name;
    bool fromTimer;  // else posted before the call
    int exitCode;
};

class Quit : public testing::TestWithParam<QuitCase> {};

TEST_P(Quit, EndsTheWaitAndIsPostedAgain)
{
    const QuitCase& c = GetParam();
    {
        const SourceState state("gray", "150", "never-signals");
        if (c.fromTimer)
            ASSERT_TRUE(SetTimer(nullptr, 0, 50, QuitFromTimer));
        else
            PostQuitMessage(c.exitCode);
        try {
            scanlib::twain::AcquirePage(std::nullopt, kWait);
            ADD_FAILURE() << "the scan succeeded";
        } catch (const scanlib::QuitError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Scanner Quilmet Test Source: the scan was stopped because the program is closing.");
            EXPECT_EQ(error.exitCode(), c.exitCode);
        } catch (const scanlib::ScanError& error) {
            ADD_FAILURE() << error.what();
        }
    }
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(c.exitCode));
    EXPECT_EQ(Leftovers(), "");
    ExpectAGoodScan();
}

INSTANTIATE_TEST_SUITE_P(Posts, Quit,
                         testing::Values(QuitCase{"from_a_timer", true, 7}, QuitCase{"before_the_call", false, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NamedSource, IsTheOneTheSettingNames)
{
    ASSERT_EQ(_wputenv(L"QUILMET_DEVICE=Quilmet Test Source"), 0);
    const std::optional<std::string> configured = scanlib::ConfiguredDevice();
    _wputenv(L"QUILMET_DEVICE=");
    ASSERT_EQ(configured, std::optional<std::string>(kSource));
    const SourceState state("bw", "150");
    const ScannedPage page = scanlib::twain::AcquirePage(configured, kWait);
    EXPECT_EQ(page.device, kSource);
    EXPECT_EQ(FirstDifference(page.image, Pattern(PixelType::LineArt, 150, 150)), "");
}

}  // namespace

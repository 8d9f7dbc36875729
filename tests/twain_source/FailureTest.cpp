// The test source's failure modes (Failure.h), each as an application meets
// it through Wine's manager, and sessions after one another in one process,
// since the manager keeps the source loaded between them.

#include <gtest/gtest.h>

#include <chrono>

#include "Pattern.h"
#include "Steps.h"
#include "TwainApplication.h"

namespace {

using namespace twain_app;
using twain_source::Pattern;
using twain_source::PixelType;

// Each row pairs a test name, which gtest needs made of letters, digits and underscores, with the
// mode string handed to ScopedFailureMode, which uses dashes; the second row's mode is one that no
// other row in this file uses, and it is expected to fail the open in the same way.
struct RefusedOpen {
    const char* name;
    const char* mode;
};

class RefusedOpenTest : public testing::TestWithParam<RefusedOpen> {};

// Whatever the source says, Wine's manager reports a failed MSG_OPENDS as
// its own TWCC_OPERATIONERROR.
TEST_P(RefusedOpenTest, FailsTheOpenAndLeavesTheManagerUsable)
{
    // The one Application outlives both sessions, and the inner braces end the failure mode and
    // the refused session before the second session is made, so the second open shows that the
    // manager still works after a refused MSG_OPENDS.
    Application application;
    {
        ScopedFailureMode mode(GetParam().mode);
        Session refused(application);
        EXPECT_EQ(refused.Opened(), Failed(TWCC_OPERATIONERROR));
    }
    Session session(application);
    EXPECT_EQ(session.Opened(), kSuccess);
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedOpenTest,
                         testing::Values(RefusedOpen{"refuses_open", "refuses-open"},
                                         RefusedOpen{"unknown_mode", "paper-jams"}),
                         [](const auto& info) { return std::string(info.param.name); });

// reporting is the capability read before enabling, and condition is the code that the failed
// MSG_ENABLEDS must carry.
struct RefusedEnable {
    const char* name;
    const char* mode;
    TW_UINT16 reporting;  // the capability that tells why
    TW_UINT16 condition;
};

class RefusedEnableTest : public testing::TestWithParam<RefusedEnable> {};

TEST_P(RefusedEnableTest, SaysWhyThroughACapability)
{
    const RefusedEnable& c = GetParam();
    // The source explains its refusal before the enable is tried: the row's capability reads false
    // while CAP_PAPERDETECTABLE reads true. For the offline row, CAP_DEVICEONLINE is false and
    // Enable fails with TWCC_CHECKDEVICEONLINE. Close must still succeed afterwards.
    ScopedFailureMode mode(c.mode);
    Application application;
    Session session(application);
    ASSERT_EQ(session.Opened(), kSuccess);
    EXPECT_EQ(session.Current(c.reporting), Bool(false));
    EXPECT_EQ(session.Current(CAP_PAPERDETECTABLE), Bool(true));
    EXPECT_EQ(session.Enable(), Failed(c.condition));
    EXPECT_EQ(session.Close(), kSuccess);
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedEnableTest,
                         testing::Values(RefusedEnable{"no_paper", "no-paper", CAP_FEEDERLOADED, TWCC_OPERATIONERROR},
                                         RefusedEnable{"offline", "offline", CAP_DEVICEONLINE, TWCC_CHECKDEVICEONLINE}),
                         [](const auto& info) { return std::string(info.param.name); });

// The source posts its signal while MSG_ENABLEDS runs, so handling what is
// queued then shows whether one came.
TEST(Signal, ComesAtOnceUnlessTheSourceNeverSignals)
{
    Application application;
    {
        Session session(application);
        ASSERT_EQ(session.Opened(), kSuccess);
        ASSERT_EQ(session.Enable(), kSuccess);
        // The application's own messages are left to it, whatever their
        // number, the one of the source's signal among them.
        for (UINT number = WM_APP; number < WM_APP + 0x100; ++number) {
            // This runs over 256 numbers, WM_APP up to WM_APP + 0xFF. TWMessage starts as
            // MSG_XFERREADY, so checking for MSG_NULL afterwards shows that each call reset it
            // rather than leaving it untouched.
            MSG foreign{nullptr, number, 0, 0, 0, {0, 0}};
            TW_EVENT event{&foreign, MSG_XFERREADY};
            ASSERT_EQ(session.Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), Outcome{TWRC_NOTDSEVENT})
                << "message " << number;
            ASSERT_EQ(event.TWMessage, MSG_NULL);
        }
        // A zero wait still finds MSG_XFERREADY, so the signal was already queued by Enable and
        // the loop above did not consume it.
        EXPECT_EQ(session.WaitForNotification(std::chrono::milliseconds(0)), std::optional<TW_UINT16>(MSG_XFERREADY));
    }
    // This reuses the same Application after the first session's scope ends, so it also checks
    // that the source starts a second session within one process.
    ScopedFailureMode mode("never-signals");
    Session session(application);
    ASSERT_EQ(session.Opened(), kSuccess);
    ASSERT_EQ(session.Enable(), kSuccess);
    EXPECT_EQ(session.WaitForNotification(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_EQ(session.Disable(), kSuccess);
    EXPECT_EQ(session.Close(), kSuccess);
}

struct MidPage {
    const char* name;
    const char* mode;
    TW_UINT16 mechanism;
    Outcome end;
};

class MidPageTest : public testing::TestWithParam<MidPage> {};

TEST_P(MidPageTest, StopsAfterTheUpperHalfAndEndsCleanly)
{
    const MidPage& c = GetParam();
    // The expected page is a 150 by 150 gray pattern; a stopped memory transfer must deliver
    // height / 2, which is 75 rows, each matching the pattern, where an empty string means no
    // difference.
    const Pattern page(PixelType::Gray, 150, 150);
    ScopedFailureMode mode(c.mode);
    Application application;
    Session session(application);
    ASSERT_NO_FATAL_FAILURE(ReachPage(session, c.mechanism, TWPT_GRAY, 150));

    // Only the memory path yields a partial image to check, so the native path checks just how the
    // transfer ended.
    if (c.mechanism == TWSX_MEMORY) {
        const MemoryTransfer transfer = session.TransferByMemory(Buffers::Preferred);
        EXPECT_EQ(transfer.end, c.end);
        EXPECT_EQ(transfer.image.height, page.Height() / 2);
        EXPECT_EQ(FirstDifferenceInRows(transfer.image, page), "");
    } else {
        EXPECT_EQ(session.TransferNatively().end, c.end);
    }
    // remaining starts at 0xffff, so a call that never wrote it cannot pass the check that no
    // transfers are left pending after the broken page.
    TW_UINT16 remaining = 0xffff;
    EXPECT_EQ(session.EndTransfer(&remaining), kSuccess);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(session.Disable(), kSuccess);
    EXPECT_EQ(session.Close(), kSuccess);
}

// Each of the three modes runs with both mechanisms: stopping and jamming end with a failure
// condition, while cancelling ends with TWRC_CANCEL.
INSTANTIATE_TEST_SUITE_P(
    Modes, MidPageTest,
    testing::Values(MidPage{"stops_memory", "stops-mid-page", TWSX_MEMORY, Failed(TWCC_OPERATIONERROR)},
                    MidPage{"stops_native", "stops-mid-page", TWSX_NATIVE, Failed(TWCC_OPERATIONERROR)},
                    MidPage{"jams_memory", "jams", TWSX_MEMORY, Failed(TWCC_PAPERJAM)},
                    MidPage{"jams_native", "jams", TWSX_NATIVE, Failed(TWCC_PAPERJAM)},
                    MidPage{"cancels_memory", "cancels", TWSX_MEMORY, Outcome{TWRC_CANCEL}},
                    MidPage{"cancels_native", "cancels", TWSX_NATIVE, Outcome{TWRC_CANCEL}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusesResolution, OffersAndScansItsOneResolution)
{
    ScopedFailureMode mode("refuses-resolution");
    Application application;
    Session session(application);
    ASSERT_EQ(session.Opened(), kSuccess);
    // Both resolutions are refused whatever axis is set, and the source keeps 200. The Y
    // resolution is offered only as a single value, so the scan must produce the 200 by 200 RGB
    // pattern.
    EXPECT_EQ(session.Set(ICAP_XRESOLUTION, Fix32(300)), Failed(TWCC_BADVALUE));
    EXPECT_EQ(session.Set(ICAP_YRESOLUTION, Fix32(150)), Failed(TWCC_BADVALUE));
    EXPECT_EQ(session.Current(ICAP_XRESOLUTION), Fix32(200));
    const auto offered = session.Get(ICAP_YRESOLUTION);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->conType, TWON_ONEVALUE);
    EXPECT_EQ(offered->current, 200u);

    ASSERT_NO_FATAL_FAILURE(ReachPage(session, TWSX_MEMORY, TWPT_RGB, 200));
    const MemoryTransfer transfer = session.TransferByMemory(Buffers::Preferred);
    EXPECT_EQ(transfer.end, Outcome{TWRC_XFERDONE});
    EXPECT_EQ(FirstDifference(transfer.image, Pattern(PixelType::Rgb, 200, 200)), "");
}

TEST(NativeOnly, RefusesMemoryTransferAndHandsOverNatively)
{
    ScopedFailureMode mode("native-only");
    Application application;
    Session session(application);
    ASSERT_EQ(session.Opened(), kSuccess);
    // The refused memory mechanism leaves native as current, so the page below is reached and
    // handed over natively.
    EXPECT_EQ(session.Set(ICAP_XFERMECH, UInt16(TWSX_MEMORY)), Failed(TWCC_BADVALUE));
    EXPECT_EQ(session.Current(ICAP_XFERMECH), UInt16(TWSX_NATIVE));

    ASSERT_NO_FATAL_FAILURE(ReachPage(session, TWSX_NATIVE, TWPT_GRAY, 150));
    const NativeTransfer transfer = session.TransferNatively();
    EXPECT_EQ(transfer.end, Outcome{TWRC_XFERDONE});
    EXPECT_EQ(FirstDifference(transfer.image, Pattern(PixelType::Gray, 150, 150)), "");
}

// How the first of two sessions in one process leaves the source.
enum class FirstSessionEnds {
    Closed,     // disabled and closed, as an application should
    Abandoned,  // mid-page, neither ended nor closed, the manager closed and unloaded
};

// The parameter chooses whether the first session is closed properly or abandoned mid-page before
// the second begins.
class SessionsTest : public testing::TestWithParam<FirstSessionEnds> {};

TEST_P(SessionsTest, TheSecondStartsAfresh)
{
    {
        // The mode, the first Application and the first session all end at the closing brace,
        // before the second Application is created.
        ScopedFailureMode mode("stops-mid-page");
        Application application;
        Session first(application);
        ASSERT_NO_FATAL_FAILURE(ReachPage(first, TWSX_MEMORY, TWPT_BW, 150));
        ASSERT_EQ(first.TransferByMemory(Buffers::Preferred).end, Failed(TWCC_OPERATIONERROR));
        // Abandon skips ending the transfer, disabling and closing, so the second session meets a
        // source left mid-page.
        if (GetParam() == FirstSessionEnds::Abandoned)
            first.Abandon();
    }

    Application application;
    Session second(application);
    ASSERT_EQ(second.Opened(), kSuccess);
    // These are the values a fresh session starts with: native, RGB, depth 8, 300 dpi, transfer
    // count -1 and nothing pending. None of the first session's memory, black-and-white or 150
    // settings carry over.
    EXPECT_EQ(second.Current(ICAP_XFERMECH), UInt16(TWSX_NATIVE));
    EXPECT_EQ(second.Current(ICAP_PIXELTYPE), UInt16(TWPT_RGB));
    EXPECT_EQ(second.Current(ICAP_BITDEPTH), UInt16(8));
    EXPECT_EQ(second.Current(ICAP_XRESOLUTION), Fix32(300));
    EXPECT_EQ(second.Current(CAP_XFERCOUNT), Int16(-1));
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(second.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), kSuccess);
    EXPECT_EQ(pending.Count, 0);

    // The mode is read anew: this page comes whole.
    ASSERT_EQ(second.Enable(), kSuccess);
    // Unlike the zero wait elsewhere, this waits up to kSignalBound for the source's signal.
    ASSERT_EQ(second.WaitForNotification(kSignalBound), std::optional<TW_UINT16>(MSG_XFERREADY));
    const NativeTransfer transfer = second.TransferNatively();
    EXPECT_EQ(transfer.end, Outcome{TWRC_XFERDONE});
    // The whole 300 by 300 page arrives because stops-mid-page ended with the first scope and the
    // mode is read again.
    EXPECT_EQ(FirstDifference(transfer.image, Pattern(PixelType::Rgb, 300, 300)), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, SessionsTest, testing::Values(FirstSessionEnds::Closed, FirstSessionEnds::Abandoned),
                         [](const auto& info) {
                             // The two endings map to the lower-case suffixes of the test names.
                             return std::string(info.param == FirstSessionEnds::Closed ? "closed" : "abandoned");
                         });

}  // namespace

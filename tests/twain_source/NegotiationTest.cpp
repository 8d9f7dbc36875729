// What an application may negotiate with the test source through Wine's
// manager, and what the source refuses: values, item types, read-only and
// unknown capabilities, and operations outside their states, each with the
// condition code DAT_STATUS reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Steps.h"
#include "TwainApplication.h"

namespace {

using namespace twain_app;

// An open session (state 4) in a fresh manager.
class Negotiation : public testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so every test in this
    // fixture starts from an open session in state 4 and never negotiates with a source that
    // failed to open.
    void SetUp() override { ASSERT_EQ(session_.Opened(), kSuccess); }

    Application application_;
    // Members are built in declaration order, so application_ exists before session_ is
    // constructed from it; declaring session_ first would hand it an Application not yet built.
    Session session_{application_};
};

// One attempt the source must refuse: setting capability to value is expected to fail with
// condition as DAT_STATUS reports it, and name becomes the test's name.
struct Refusal {
    const char* name;
    TW_UINT16 capability;
    Item value;
    TW_UINT16 condition;
};

class Refusals : public Negotiation, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, FailWithTheirConditionAndChangeNothing)
{
    const Refusal& r = GetParam();
    // Read before the attempt so the check after it proves that a refused Set left the current
    // value alone; being an optional, a capability with no current value compares nullopt with
    // nullopt.
    const std::optional<Item> before = session_.Current(r.capability);
    EXPECT_EQ(session_.Set(r.capability, r.value), Failed(r.condition));
    EXPECT_EQ(session_.Current(r.capability), before);
}

// The item type counts as much as the value: TWPT_GRAY as an Int32 and a resolution as a UInt16
// are refused, though Settings takes gray as a UInt16 and resolutions as Fix32. Resolutions
// outside 150 to 600 or off a whole dpi fail with TWCC_BADVALUE, and depth 1 fails because the
// session starts as RGB. Read-only capabilities fail with TWCC_CAPBADOPERATION, and an unsupported
// one with TWCC_CAPUNSUPPORTED.
INSTANTIATE_TEST_SUITE_P(
    Settings, Refusals,
    testing::Values(Refusal{"file_transfer", ICAP_XFERMECH, UInt16(TWSX_FILE), TWCC_BADVALUE},
                    Refusal{"palette_pixels", ICAP_PIXELTYPE, UInt16(TWPT_PALETTE), TWCC_BADVALUE},
                    Refusal{"pixel_type_as_int32", ICAP_PIXELTYPE, Int32(TWPT_GRAY), TWCC_BADVALUE},
                    Refusal{"depth_16", ICAP_BITDEPTH, UInt16(16), TWCC_BADVALUE},
                    Refusal{"depth_1_for_rgb", ICAP_BITDEPTH, UInt16(1), TWCC_BADVALUE},
                    Refusal{"centimetres", ICAP_UNITS, UInt16(TWUN_CENTIMETERS), TWCC_BADVALUE},
                    Refusal{"resolution_149", ICAP_XRESOLUTION, Fix32(149), TWCC_BADVALUE},
                    Refusal{"resolution_601", ICAP_YRESOLUTION, Fix32(601), TWCC_BADVALUE},
                    Refusal{"resolution_300_5", ICAP_XRESOLUTION, Fix32(300.5), TWCC_BADVALUE},
                    Refusal{"resolution_as_uint16", ICAP_YRESOLUTION, UInt16(300), TWCC_BADVALUE},
                    Refusal{"two_pages", CAP_XFERCOUNT, Int16(2), TWCC_BADVALUE},
                    Refusal{"no_pages", CAP_XFERCOUNT, Int16(0), TWCC_BADVALUE},
                    Refusal{"feeder_off", CAP_FEEDERENABLED, Bool(false), TWCC_BADVALUE},
                    Refusal{"jpeg", ICAP_COMPRESSION, UInt16(TWCP_JPEG), TWCC_BADVALUE},
                    Refusal{"read_only_feeder_loaded", CAP_FEEDERLOADED, Bool(true), TWCC_CAPBADOPERATION},
                    Refusal{"read_only_width", ICAP_PHYSICALWIDTH, Fix32(8.5), TWCC_CAPBADOPERATION},
                    Refusal{"unsupported_brightness", ICAP_BRIGHTNESS, Fix32(0), TWCC_CAPUNSUPPORTED}),
    [](const auto& info) { return std::string(info.param.name); });

struct Setting {
    const char* name;
    TW_UINT16 capability;
    Item value;
};

class Settings : public Negotiation, public testing::WithParamInterface<Setting> {};

TEST_P(Settings, AreTakenAndReadBack)
{
    EXPECT_EQ(session_.Set(GetParam().capability, GetParam().value), kSuccess);
    EXPECT_EQ(session_.Current(GetParam().capability), GetParam().value);
}

// Any whole dpi in the range is taken, such as 451, not only common resolutions; a transfer count
// of -1 asks for all pages, while 0 and 2 are refused above.
INSTANTIATE_TEST_SUITE_P(
    Values, Settings,
    testing::Values(Setting{"gray", ICAP_PIXELTYPE, UInt16(TWPT_GRAY)},
                    Setting{"line_art", ICAP_PIXELTYPE, UInt16(TWPT_BW)},
                    Setting{"memory", ICAP_XFERMECH, UInt16(TWSX_MEMORY)},
                    Setting{"x_150", ICAP_XRESOLUTION, Fix32(150)}, Setting{"y_600", ICAP_YRESOLUTION, Fix32(600)},
                    Setting{"x_451", ICAP_XRESOLUTION, Fix32(451)}, Setting{"one_page", CAP_XFERCOUNT, Int16(1)},
                    Setting{"all_pages", CAP_XFERCOUNT, Int16(-1)}, Setting{"inches", ICAP_UNITS, UInt16(TWUN_INCHES)},
                    Setting{"no_indicators", CAP_INDICATORS, Bool(false)}),
    [](const auto& info) { return std::string(info.param.name); });

// Bit depth is tied to the pixel type: RGB starts at 8 and line art moves it to 1. Under line art,
// 1 may be set again but 8 is refused, and gray brings 8 back without setting it.
TEST_F(Negotiation, BitDepthFollowsThePixelType)
{
    EXPECT_EQ(session_.Current(ICAP_BITDEPTH), UInt16(8));
    ASSERT_EQ(session_.Set(ICAP_PIXELTYPE, UInt16(TWPT_BW)), kSuccess);
    EXPECT_EQ(session_.Current(ICAP_BITDEPTH), UInt16(1));
    EXPECT_EQ(session_.Set(ICAP_BITDEPTH, UInt16(1)), kSuccess);
    EXPECT_EQ(session_.Set(ICAP_BITDEPTH, UInt16(8)), Failed(TWCC_BADVALUE));
    ASSERT_EQ(session_.Set(ICAP_PIXELTYPE, UInt16(TWPT_GRAY)), kSuccess);
    EXPECT_EQ(session_.Current(ICAP_BITDEPTH), UInt16(8));
}

// Reset hands back the value it restored, and resetting the pixel type to RGB also restores its
// 8-bit depth; resetting the X resolution afterwards leaves the pixel type as reset.
TEST_F(Negotiation, ResetRestoresTheDefault)
{
    ASSERT_EQ(session_.Set(ICAP_PIXELTYPE, UInt16(TWPT_BW)), kSuccess);
    ASSERT_EQ(session_.Set(ICAP_XRESOLUTION, Fix32(150)), kSuccess);
    EXPECT_EQ(session_.Reset(ICAP_PIXELTYPE), UInt16(TWPT_RGB));
    EXPECT_EQ(session_.Current(ICAP_BITDEPTH), UInt16(8));
    EXPECT_EQ(session_.Reset(ICAP_XRESOLUTION), Fix32(300));
    EXPECT_EQ(session_.Current(ICAP_PIXELTYPE), UInt16(TWPT_RGB));
}

// Get's containers must describe what Set accepts: native and memory transfer, the three pixel
// types in that order, and resolutions as a range.
TEST_F(Negotiation, GetDescribesWhatSetAccepts)
{
    const auto mechanisms = session_.Get(ICAP_XFERMECH);
    ASSERT_TRUE(mechanisms);
    EXPECT_EQ(mechanisms->conType, TWON_ENUMERATION);
    EXPECT_EQ(mechanisms->items, (std::vector<TW_UINT32>{TWSX_NATIVE, TWSX_MEMORY}));
    EXPECT_EQ(mechanisms->current, TWSX_NATIVE);

    const auto pixelTypes = session_.Get(ICAP_PIXELTYPE);
    ASSERT_TRUE(pixelTypes);
    EXPECT_EQ(pixelTypes->conType, TWON_ENUMERATION);
    EXPECT_EQ(pixelTypes->items, (std::vector<TW_UINT32>{TWPT_BW, TWPT_GRAY, TWPT_RGB}));
    EXPECT_EQ(pixelTypes->defaultValue, TWPT_RGB);

    // A FIX32 of a whole number carries the number in its low 16 bits.
    const auto resolutions = session_.Get(ICAP_YRESOLUTION);
    ASSERT_TRUE(resolutions);
    EXPECT_EQ(resolutions->conType, TWON_RANGE);
    EXPECT_EQ(resolutions->itemType, TWTY_FIX32);
    // The range reads as minimum 150, maximum 600 and step 1, which is why 149, 601 and 300.5 are
    // refused while 451 is taken.
    EXPECT_EQ(resolutions->items, (std::vector<TW_UINT32>{150, 600, 1}));
    EXPECT_EQ(resolutions->current, 300u);
    EXPECT_EQ(resolutions->defaultValue, 300u);
}

TEST_F(Negotiation, EverySupportedCapabilityAnswers)
{
    // CAP_SUPPORTEDCAPS must be an array of UINT16 capability codes that holds at least the nine
    // listed; each other code in it must answer with a current value, and CAP_SUPPORTEDCAPS itself
    // is left out of that loop.
    const auto supported = session_.Get(CAP_SUPPORTEDCAPS);
    ASSERT_TRUE(supported);
    EXPECT_EQ(supported->conType, TWON_ARRAY);
    EXPECT_EQ(supported->itemType, TWTY_UINT16);
    for (TW_UINT16 needed : {ICAP_XFERMECH, ICAP_PIXELTYPE, ICAP_BITDEPTH, ICAP_UNITS, ICAP_XRESOLUTION,
                             ICAP_YRESOLUTION, CAP_XFERCOUNT, CAP_FEEDERLOADED, CAP_DEVICEONLINE})
        EXPECT_NE(std::find(supported->items.begin(), supported->items.end(), needed), supported->items.end())
            << "capability " << needed;
    for (TW_UINT32 capability : supported->items) {
        if (capability != CAP_SUPPORTEDCAPS) {
            // Items come back as TW_UINT32, so each one is narrowed to the TW_UINT16 that a
            // capability code is.
            EXPECT_TRUE(session_.Current(static_cast<TW_UINT16>(capability))) << "capability " << capability;
        }
    }
}

// Operations outside the states they belong to.
enum class Reach {
    // IsRefused compares these with >= and ==, so they must stay in state order.
    Open,          // state 4, negotiated
    Enabled,       // 5: enabled, its signal not yet handled
    Ready,         // 6: MSG_XFERREADY
    Transferring,  // 7: one strip, or the whole native image, transferred
};

// Asks the source for its preferred strip size, then fetches a single strip into an
// application-owned buffer of that size. setup starts zeroed, so if the source does not fill it,
// the buffer is empty.
Outcome OneStrip(Session& session)
{
    TW_SETUPMEMXFER setup{};
    session.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
    std::vector<std::uint8_t> buffer(setup.Preferred);
    TW_IMAGEMEMXFER strip{};
    // TWMF_POINTER marks the memory as a plain pointer, not a handle, and TWMF_APPOWNS keeps it
    // the application's; the local buffer outlives the call that fills it.
    strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, setup.Preferred, buffer.data()};
    return session.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
}

struct OutOfState {
    const char* name;
    TW_UINT16 mechanism;
    Reach reach;
    // A plain function pointer, so only captureless lambdas and functions such as OneStrip fit.
    Outcome (*act)(Session&);
    Outcome expected;
};

class OutOfStateTest : public testing::TestWithParam<OutOfState> {};

TEST_P(OutOfStateTest, IsRefused)
{
    const OutOfState& c = GetParam();
    Application application;
    Session session(application);
    ASSERT_EQ(session.Opened(), kSuccess);
    // Every case starts from RGB at 150 dpi, negotiated for its own mechanism, and climbs only as
    // far as reach asks.
    ASSERT_EQ(session.Prepare(c.mechanism, TWPT_RGB, 150), kSuccess);
    if (c.reach >= Reach::Enabled) {
        ASSERT_EQ(session.Enable(), kSuccess);
    }
    if (c.reach >= Reach::Ready) {
        ASSERT_EQ(session.WaitForNotification(kSignalBound), std::optional<TW_UINT16>(MSG_XFERREADY));
    }
    if (c.reach == Reach::Transferring) {
        // The first memory strip ends in TWRC_SUCCESS because more strips remain, while a native
        // transfer moves the whole page and ends in TWRC_XFERDONE; either way the session is in
        // state 7 with the page not yet ended.
        const Outcome transferred = c.mechanism == TWSX_MEMORY ? OneStrip(session) : session.TransferNatively().end;
        ASSERT_EQ(transferred, (c.mechanism == TWSX_MEMORY ? kSuccess : Outcome{TWRC_XFERDONE}));
    }

    // Only enable_with_its_dialog, reached at state 4 where Enable itself belongs, expects
    // TWCC_BADVALUE; every other case expects TWCC_SEQERROR.
    EXPECT_EQ(c.act(session), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, OutOfStateTest,
    testing::Values(
        OutOfState{"enable_with_its_dialog", TWSX_NATIVE, Reach::Open, [](Session& s) { return s.Enable(true); },
                   Failed(TWCC_BADVALUE)},
        OutOfState{"image_info_before_the_page", TWSX_NATIVE, Reach::Open,
                   [](Session& s) {
                       // Asked at state 4, before any page is ready.
                       TW_IMAGEINFO info{};
                       return s.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
                   },
                   Failed(TWCC_SEQERROR)},
        OutOfState{"set_while_enabled", TWSX_NATIVE, Reach::Enabled,
                   [](Session& s) { return s.Set(ICAP_PIXELTYPE, UInt16(TWPT_GRAY)); }, Failed(TWCC_SEQERROR)},
        OutOfState{"enable_twice", TWSX_NATIVE, Reach::Enabled, [](Session& s) { return s.Enable(); },
                   Failed(TWCC_SEQERROR)},
        OutOfState{"close_while_enabled", TWSX_NATIVE, Reach::Enabled, [](Session& s) { return s.Close(); },
                   Failed(TWCC_SEQERROR)},
        OutOfState{"end_transfer_before_the_page", TWSX_NATIVE, Reach::Enabled,
                   [](Session& s) { return s.EndTransfer(); }, Failed(TWCC_SEQERROR)},
        OutOfState{"disable_with_a_page_ready", TWSX_NATIVE, Reach::Ready, [](Session& s) { return s.Disable(); },
                   Failed(TWCC_SEQERROR)},
        OutOfState{"native_when_memory_was_negotiated", TWSX_MEMORY, Reach::Ready,
                   [](Session& s) { return s.TransferNatively().end; }, Failed(TWCC_SEQERROR)},
        OutOfState{"memory_when_native_was_negotiated", TWSX_NATIVE, Reach::Ready, OneStrip, Failed(TWCC_SEQERROR)},
        OutOfState{"reset_transfers_while_transferring", TWSX_MEMORY, Reach::Transferring,
                   [](Session& s) { return s.ResetTransfers(); }, Failed(TWCC_SEQERROR)},
        OutOfState{"second_native_transfer", TWSX_NATIVE, Reach::Transferring,
                   [](Session& s) { return s.TransferNatively().end; }, Failed(TWCC_SEQERROR)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

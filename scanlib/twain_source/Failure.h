#pragma once
// The ways the test source can be told to fail, so that an application's
// reports of each can be tested. The source reads the mode from the
// environment variable QUILMET_SOURCE_FAIL at every MSG_OPENDS, so a process
// can change it between sessions; unset or empty means no failure.
//
//   refuses-open        MSG_OPENDS fails: TWRC_FAILURE, TWCC_MAXCONNECTIONS (the
//                       device serves another application). Wine's manager
//                       reports its own TWCC_OPERATIONERROR for any failed open.
//   no-paper            the feeder is empty: CAP_FEEDERLOADED is FALSE and
//                       MSG_ENABLEDS fails with TWCC_OPERATIONERROR. TWAIN 1.x
//                       has no condition code for an empty feeder; an
//                       application asks CAP_FEEDERLOADED (CAP_PAPERDETECTABLE
//                       is TRUE) to tell it from other device failures.
//   offline             the device is switched off: CAP_DEVICEONLINE is FALSE and
//                       MSG_ENABLEDS fails with TWCC_CHECKDEVICEONLINE.
//   never-signals       MSG_ENABLEDS succeeds but MSG_XFERREADY never comes.
//   stops-mid-page      the device fails half way down the page: a memory
//                       transfer delivers the rows above Height / 2, then fails
//                       with TWRC_FAILURE, TWCC_OPERATIONERROR; a native one fails
//                       so at once.
//   jams                as stops-mid-page, with TWCC_PAPERJAM.
//   cancels             as stops-mid-page, but the transfer ends with TWRC_CANCEL,
//                       as when the user presses the device's cancel button.
//   refuses-resolution  the device scans at 200 dpi only: setting any other
//                       resolution fails with TWCC_BADVALUE.
//   native-only         the device hands over pages natively only: ICAP_XFERMECH
//                       allows TWSX_NATIVE alone, and setting memory transfer
//                       fails with TWCC_BADVALUE.
//
// An unknown mode makes MSG_OPENDS fail with TWCC_BADVALUE (which Wine's
// manager, again, reports as TWCC_OPERATIONERROR), so that a misspelt mode
// cannot pass for a working source.

#include <optional>
#include <string_view>

namespace twain_source {

enum class Failure {
    None,
    RefusesOpen,
    NoPaper,
    Offline,
    NeverSignals,
    StopsMidPage,
    Jams,
    Cancels,
    RefusesResolution,
    NativeOnly,
};

inline constexpr const char* kFailureVariable = "QUILMET_SOURCE_FAIL";

// The mode a value of the variable names; empty is Failure::None, an unknown
// name nothing.
std::optional<Failure> ParseFailure(std::string_view name);

// Whether a transfer stops half way down the page in this mode.
bool StopsMidPage(Failure failure);

}  // namespace twain_source

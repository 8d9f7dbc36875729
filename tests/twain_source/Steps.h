#pragma once
// Steps the suites share: reaching a ready page, and naming pixel types.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "Pattern.h"
#include "TwainApplication.h"

namespace twain_app {

// The source posts its signal while it is enabled, so it arrives at once;
// the bound only keeps a broken source from hanging a test.
inline constexpr std::chrono::milliseconds kSignalBound{10000};

inline twain_source::PixelType PatternType(TW_UINT16 pixelType)
{
    using twain_source::PixelType;
    return pixelType == TWPT_BW ? PixelType::LineArt : pixelType == TWPT_GRAY ? PixelType::Gray : PixelType::Rgb;
}

inline const char* TypeName(TW_UINT16 pixelType)
{
    return pixelType == TWPT_BW ? "bw" : pixelType == TWPT_GRAY ? "gray" : "rgb";
}

// Negotiates, enables and waits for the page: the session is then in state 6.
// Call it under ASSERT_NO_FATAL_FAILURE.
inline void ReachPage(Session& session, TW_UINT16 mechanism, TW_UINT16 pixelType, int dpi)
{
    ASSERT_EQ(session.Opened(), kSuccess);
    ASSERT_EQ(session.Prepare(mechanism, pixelType, dpi), kSuccess);
    ASSERT_EQ(session.Enable(), kSuccess);
    ASSERT_EQ(session.WaitForNotification(kSignalBound), std::optional<TW_UINT16>(MSG_XFERREADY));
}

}  // namespace twain_app

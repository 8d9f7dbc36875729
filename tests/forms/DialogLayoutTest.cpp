// The message dialog's layout, the same for every backend: where the icon, the
// text and the OK button go, how wide the caption makes it, and when the text
// must scroll.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "DialogLayout.h"

namespace {

using forms::dialog::Arrangement;
using forms::dialog::Metrics;
using forms::dialog::Rect;

struct ArrangeCase {
    const char* name;
    int iconSize;
    int textWidth;
    int textHeight;
    int captionClientWidth;
    Arrangement expected;
};

void PrintTo(const ArrangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class Arrange : public testing::TestWithParam<ArrangeCase> {};

TEST_P(Arrange, PlacesThePartsAtTheDesignMeasures)
{
    Metrics metrics;  // margin 12, gap 12, button 75 x 25
    metrics.iconSize = GetParam().iconSize;
    const Arrangement placed =
        forms::dialog::Arrange(metrics, GetParam().textWidth, GetParam().textHeight, GetParam().captionClientWidth);
    EXPECT_EQ(placed.width, GetParam().expected.width);
    EXPECT_EQ(placed.height, GetParam().expected.height);
    EXPECT_EQ(placed.icon, GetParam().expected.icon);
    EXPECT_EQ(placed.text, GetParam().expected.text);
    EXPECT_EQ(placed.ok, GetParam().expected.ok);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Arrange,
    testing::Values(
        ArrangeCase{"text_alone", 0, 200, 30, 0, {224, 91, Rect{}, {12, 12, 200, 30}, {74, 54, 75, 25}}},
        ArrangeCase{
            "narrow_text_as_wide_as_the_button", 0, 10, 13, 0, {99, 74, Rect{}, {12, 12, 10, 13}, {12, 37, 75, 25}}},
        ArrangeCase{"icon_beside_a_lower_text",
                    32,
                    200,
                    20,
                    0,
                    {268, 93, {12, 12, 32, 32}, {56, 18, 200, 20}, {96, 56, 75, 25}}},
        ArrangeCase{"icon_beside_a_taller_text",
                    32,
                    100,
                    60,
                    0,
                    {168, 121, {12, 12, 32, 32}, {56, 12, 100, 60}, {46, 84, 75, 25}}},
        ArrangeCase{
            "caption_wider_than_the_text", 0, 200, 30, 400, {400, 91, Rect{}, {12, 12, 200, 30}, {162, 54, 75, 25}}}),
    [](const testing::TestParamInfo<ArrangeCase>& info) { return std::string(info.param.name); });

TEST(DialogLayout, CaptionNeedsSixSquaresOfTheBarBesideIt)
{
    // 100 pixels of caption, a bar 20 high, a frame 1 pixel wide on each side.
    EXPECT_EQ(forms::dialog::CaptionClientWidth(100, 20, 2), 218);
}

TEST(DialogLayout, TextRoomIsWhatTheScreenLeavesAndAtLeastAButtonHigh)
{
    const Metrics metrics;
    EXPECT_EQ(forms::dialog::TextRoom(metrics, 768, 30), 677);
    EXPECT_EQ(forms::dialog::TextRoom(metrics, 60, 30), 25);
}

}  // namespace

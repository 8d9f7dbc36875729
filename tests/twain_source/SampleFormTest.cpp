// The forms a device may write its samples in (SampleForm.h): what values of
// QUILMET_SOURCE_FORM name, and what each form does to a row's bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SampleForm.h"

namespace {

using twain_source::PixelType;
using twain_source::SampleForm;
using Bytes = std::vector<std::uint8_t>;

// One QUILMET_SOURCE_FORM value and the form it must parse to; an empty form means the parser must
// reject the value.
struct Names {
    const char* name;
    const char* value;
    std::optional<SampleForm> form;
};

class FormNames : public testing::TestWithParam<Names> {};

TEST_P(FormNames, NameAFormOrNothing)
{
    EXPECT_EQ(twain_source::ParseSampleForm(GetParam().value), GetParam().form);
}

// Names are separated by commas, may come in any order, and must be lower case with no spaces. An
// empty value gives the default form, while a repeat, an unknown name or an empty item gives
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Values, FormNames,
    testing::Values(Names{"empty", "", SampleForm{}}, Names{"vanilla", "vanilla", SampleForm{true, false, false}},
                    Names{"lsb_first", "lsb-first", SampleForm{false, true, false}},
                    Names{"all", "16-bit,lsb-first,vanilla", SampleForm{true, true, true}},
                    Names{"repeated", "vanilla,vanilla", std::nullopt},
                    Names{"unknown", "vanilla,planar", std::nullopt}, Names{"capitals", "Vanilla", std::nullopt},
                    Names{"trailing_comma", "vanilla,", std::nullopt}, Names{"leading_comma", ",vanilla", std::nullopt},
                    Names{"space", "vanilla, 16-bit", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// row holds the pattern's bytes, and sent holds what the device writes for them.
struct Conversion {
    const char* name;
    SampleForm form;
    PixelType type;
    Bytes row;
    Bytes sent;
};

class DeviceForm : public testing::TestWithParam<Conversion> {};

TEST_P(DeviceForm, TurnsThePatternsRowIntoWhatTheDeviceSends)
{
    // ToDeviceForm changes the row in place, so the case's row is copied first.
    Bytes row = GetParam().row;
    twain_source::ToDeviceForm(GetParam().form, GetParam().type, row);
    EXPECT_EQ(row, GetParam().sent);
}

// SampleForm's fields run vanilla, then lsb-first, then 16-bit, as the parsing cases show.
constexpr SampleForm kVanilla{true, false, false};
constexpr SampleForm kLowBitFirst{false, true, false};
constexpr SampleForm kSixteenBit{false, false, true};

// Vanilla inverts line-art and grey bytes (0x34 to 0xcb) and leaves colour alone; lsb-first
// reverses the bits of line-art bytes only (0x07 to 0xe0); 16-bit swaps each byte pair. With
// vanilla and 16-bit together, 0x12 0x34 swaps to 0x34 0x12 and then inverts to 0xcb 0xed.
INSTANTIATE_TEST_SUITE_P(
    Forms, DeviceForm,
    testing::Values(
        Conversion{"standard", SampleForm{}, PixelType::Gray, {0x12, 0x34}, {0x12, 0x34}},
        Conversion{"vanilla_line_art", kVanilla, PixelType::LineArt, {0x07, 0xf0}, {0xf8, 0x0f}},
        Conversion{"vanilla_grey", kVanilla, PixelType::Gray, {0x00, 0x34}, {0xff, 0xcb}},
        Conversion{"vanilla_leaves_colour", kVanilla, PixelType::Rgb, {1, 2, 3}, {1, 2, 3}},
        Conversion{"lsb_first_line_art", kLowBitFirst, PixelType::LineArt, {0x07, 0x80}, {0xe0, 0x01}},
        Conversion{"lsb_first_leaves_grey", kLowBitFirst, PixelType::Gray, {0x07, 0x80}, {0x07, 0x80}},
        Conversion{
            "sixteen_bit_grey", kSixteenBit, PixelType::Gray, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
        Conversion{"sixteen_bit_colour", kSixteenBit, PixelType::Rgb, {1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}},
        Conversion{
            "sixteen_bit_vanilla_grey", SampleForm{true, false, true}, PixelType::Gray, {0x12, 0x34}, {0xcb, 0xed}},
        Conversion{"both_on_line_art", SampleForm{true, true, false}, PixelType::LineArt, {0x07}, {0x1f}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The frame assembler against hand-made SANE frames: each format and depth,
// padded lines, three-pass colour in any channel order, unknown heights, and
// bytes arriving in pieces of any size. The samples must come out as a PDF
// image holds them: 16 bits with the high byte first, line art with 0 for ink.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Errors.h"
#include "Frame.h"

namespace scanlib {
namespace {

// One frame as a backend delivers it: its parameters and the raw bytes read for it, with the line
// padding included.
struct RawFrame {
    SANE_Parameters parameters;
    std::vector<std::uint8_t> bytes;
};

// Builds parameters from the fields the assembler reads. last marks the final frame of a page, so
// the three-pass cases pass false for their first two channels.
SANE_Parameters Parameters(SANE_Frame format, int depth, int pixels, int bytesPerLine, int lines, bool last = true)
{
    // Value-initialised, so any field not set below is zero.
    SANE_Parameters p{};
    p.format = format;
    p.last_frame = last ? SANE_TRUE : SANE_FALSE;
    p.depth = depth;
    p.pixels_per_line = pixels;
    p.bytes_per_line = bytesPerLine;
    p.lines = lines;
    return p;
}

// 16-bit samples as the scanner sends them: in this machine's byte order.
std::vector<std::uint8_t> Native16(std::initializer_list<std::uint16_t> samples)
{
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    // Copying the samples' memory keeps the host's byte order, so the 16-bit cases test the swap
    // to high byte first on any machine, e.g. 0x12FF comes out as 0x12, 0xFF.
    std::memcpy(bytes.data(), std::data(samples), bytes.size());
    return bytes;
}

// One expected outcome: the frames going in, then the colour, size, depth and packed samples of
// the assembled image, row after row.
struct PixelCase {
    const char* name;
    std::vector<RawFrame> frames;
    Colour colour;
    int width;
    int height;
    int depth;
    std::vector<std::uint8_t> samples;  // row after row
};

// Each frame goes through BeginFrame, Add and EndFrame in that order, and Finish builds the image
// at the end; the last piece is the remainder, so 10 bytes in pieces of 7 go as 7 then 3.
Image Assemble(const std::vector<RawFrame>& frames, std::size_t piece)
{
    // The device name given here is the one that error messages quote.
    FrameAssembler assembler("test:0");
    for (const RawFrame& frame : frames) {
        assembler.BeginFrame(frame.parameters);
        for (std::size_t at = 0; at < frame.bytes.size(); at += piece)
            assembler.Add(frame.bytes.data() + at, std::min(piece, frame.bytes.size() - at));
        assembler.EndFrame();
    }
    return assembler.Finish();
}

class Pixels : public testing::TestWithParam<PixelCase> {};

TEST_P(Pixels, ComeOutAsPdfSamplesWhateverTheyArriveIn)
{
    const PixelCase& c = GetParam();
    // Pieces of one byte split every sample, pieces of seven straddle line and padding boundaries,
    // and 1 << 20 hands each frame over in a single Add.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        const Image image = Assemble(c.frames, piece);
        EXPECT_EQ(image.colour, c.colour);
        EXPECT_EQ(image.width, c.width);
        // Height is asserted, so a wrong line count ends the case before the samples are compared.
        ASSERT_EQ(image.height, c.height) << "pieces of " << piece;
        EXPECT_EQ(image.depth, c.depth);
        EXPECT_EQ(std::vector<std::uint8_t>(image.samples.begin(), image.samples.end()), c.samples)
            << "pieces of " << piece;
    }
}

// Gray8PaddedLines has 3 pixels in 5-byte lines, so 0xAA 0xAA and 0x00 0x00 are dropped; Rgb1
// comes out at depth 8 with a set bit as 0xFF; ThreePassBlueRedGreen gets blue first, yet the
// output is interleaved red, green, blue; UnknownHeight keeps 9 of 11 bytes as three 3-byte lines;
// MoreLinesThanAnnounced stops after the one line that was announced.
INSTANTIATE_TEST_SUITE_P(
    Frames, Pixels,
    testing::Values(PixelCase{"Gray8PaddedLines",
                              {{Parameters(SANE_FRAME_GRAY, 8, 3, 5, 2),
                                {0x00, 0x80, 0xFF, 0xAA, 0xAA, 0x10, 0x20, 0x30, 0x00, 0x00}}},
                              Colour::Gray,
                              3,
                              2,
                              8,
                              {0x00, 0x80, 0xFF, 0x10, 0x20, 0x30}},
                    PixelCase{"Gray16",
                              {{Parameters(SANE_FRAME_GRAY, 16, 2, 4, 1), Native16({0x12FF, 0xFF01})}},
                              Colour::Gray,
                              2,
                              1,
                              16,
                              {0x12, 0xFF, 0xFF, 0x01}},
                    PixelCase{"Rgb8",
                              {{Parameters(SANE_FRAME_RGB, 8, 2, 6, 1), {1, 2, 3, 4, 5, 6}}},
                              Colour::Color,
                              2,
                              1,
                              8,
                              {1, 2, 3, 4, 5, 6}},
                    PixelCase{"Rgb16",
                              {{Parameters(SANE_FRAME_RGB, 16, 1, 6, 1), Native16({0xAB01, 0xCD02, 0xEF03})}},
                              Colour::Color,
                              1,
                              1,
                              16,
                              {0xAB, 0x01, 0xCD, 0x02, 0xEF, 0x03}},
                    // Samples R G B interleaved bit by bit: 100 011 111, then padding.
                    PixelCase{"Rgb1",
                              {{Parameters(SANE_FRAME_RGB, 1, 3, 2, 1), {0x8F, 0x80}}},
                              Colour::Color,
                              3,
                              1,
                              8,
                              {0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                    PixelCase{"ThreePassBlueRedGreen",
                              {{Parameters(SANE_FRAME_BLUE, 8, 2, 2, 1, false), {0x55, 0x66}},
                               {Parameters(SANE_FRAME_RED, 8, 2, 2, 1, false), {0x11, 0x22}},
                               {Parameters(SANE_FRAME_GREEN, 8, 2, 2, 1), {0x33, 0x44}}},
                              Colour::Color,
                              2,
                              1,
                              8,
                              {0x11, 0x33, 0x55, 0x22, 0x44, 0x66}},
                    PixelCase{"ThreePass16",
                              {{Parameters(SANE_FRAME_RED, 16, 1, 2, 1, false), Native16({0x1122})},
                               {Parameters(SANE_FRAME_GREEN, 16, 1, 2, 1, false), Native16({0x3344})},
                               {Parameters(SANE_FRAME_BLUE, 16, 1, 2, 1), Native16({0x5566})}},
                              Colour::Color,
                              1,
                              1,
                              16,
                              {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
                    // The green frame has a line the red one lacked: its other channels are dark.
                    PixelCase{"ThreePassUnknownHeight",
                              {{Parameters(SANE_FRAME_RED, 8, 1, 1, -1, false), {0x10}},
                               {Parameters(SANE_FRAME_GREEN, 8, 1, 1, -1, false), {0x20, 0x21}},
                               {Parameters(SANE_FRAME_BLUE, 8, 1, 1, -1), {0x30, 0x31}}},
                              Colour::Color,
                              1,
                              2,
                              8,
                              {0x10, 0x20, 0x30, 0x00, 0x21, 0x31}},
                    // A hand scanner does not know the height; a cut-off last line is dropped.
                    PixelCase{"UnknownHeight",
                              {{Parameters(SANE_FRAME_RGB, 8, 1, 3, -1), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}},
                              Colour::Color,
                              1,
                              3,
                              8,
                              {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                    PixelCase{"MoreLinesThanAnnounced",
                              {{Parameters(SANE_FRAME_GRAY, 8, 1, 1, 1), {0x40, 0x50}}},
                              Colour::Gray,
                              1,
                              1,
                              8,
                              {0x40}}),
    [](const testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// The line-art image as rows of '#' for ink and '.' for paper, read the way a
// PDF reads one-bit grey: the leftmost pixel in a byte's top bit, 0 for black.
std::vector<std::string> AsRows(const Image& image)
{
    // Reads through Image::Row one row at a time, so the packed rows' padding bits never reach the
    // text.
    std::vector<std::string> rows;
    for (int y = 0; y < image.height; ++y) {
        std::string text;
        for (int x = 0; x < image.width; ++x)
            text += (image.Row(y)[x / 8] >> (7 - x % 8)) & 1 ? '.' : '#';
        rows.push_back(text);
    }
    return rows;
}

// SANE line art marks ink with 1, so 0xA0 0x7F inks pixels 0, 2 and 9. The output inverts this:
// 0xA0 becomes 0x5F, the six padding bits become paper 1s to give 0xBF, and each line's third
// byte, 0xFF, is dropped.
TEST(LineArt, SetBitsAreInkAndPaddingIsPaper)
{
    // Ten pixels a line, "#.#......#" and its inverse, with the padding bits set
    // and a padding byte: neither may show as ink, nor stay in the image.
    const RawFrame frame{Parameters(SANE_FRAME_GRAY, 1, 10, 3, 2), {0xA0, 0x7F, 0xFF, 0x5F, 0x80, 0xFF}};
    // Pieces of one byte, and of the whole six-byte frame at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{6}}) {
        const Image image = Assemble({frame}, piece);
        EXPECT_EQ(image.colour, Colour::LineArt);
        EXPECT_EQ(image.depth, 1);
        // Ten pixels need two bytes, so the three-byte input lines are cut down to that.
        EXPECT_EQ(image.bytesPerRow, 2U);
        EXPECT_THAT(AsRows(image), testing::ElementsAre("#.#......#", ".#.######."));
        EXPECT_THAT(std::vector<std::uint8_t>(image.samples.begin(), image.samples.end()),
                    testing::ElementsAre(0x5F, 0xBF, 0xA0, 0x7F));
    }
}

TEST(LineArt, FortyPixelLinesFillFiveBytes)
{
    // Ink only in the first pixel of each byte: 0, 8, 16, 24 and 32.
    const RawFrame frame{Parameters(SANE_FRAME_GRAY, 1, 40, 5, 1), {0x80, 0x80, 0x80, 0x80, 0x80}};
    const Image image = Assemble({frame}, 5);
    // 40 / 8 is exactly 5, so the row carries no padding bits and is not rounded up to a sixth
    // byte.
    EXPECT_EQ(image.bytesPerRow, 5U);
    EXPECT_THAT(AsRows(image), testing::ElementsAre("#.......#.......#.......#.......#......."));
}

// Parameters with a format that SANE_Frame has no name for, as a backend of a
// later SANE version may send.
SANE_Parameters WithFormatCode(SANE_Parameters parameters, int code)
{
    // The raw code is written into the enum field with memcpy, the way a backend's bytes would
    // place it, instead of being converted to SANE_Frame.
    std::memcpy(&parameters.format, &code, sizeof code);
    return parameters;
}

// A named sequence of parameters in which the last frame is the one to be refused.
struct BadFrames {
    const char* name;
    std::vector<SANE_Parameters> frames;
};

class Unreadable : public testing::TestWithParam<BadFrames> {};

TEST_P(Unreadable, FramesAreRefused)
{
    FrameAssembler assembler("test:0");
    const std::vector<SANE_Parameters>& frames = GetParam().frames;
    // Earlier frames are only begun, with no bytes and no EndFrame, so the refusal is expected
    // from BeginFrame of the last frame alone.
    for (std::size_t i = 0; i + 1 < frames.size(); ++i)
        assembler.BeginFrame(frames[i]);
    EXPECT_THROW(assembler.BeginFrame(frames.back()), ImageError);
}

// LinesTooShort needs 4 pixels times 3 channels, or 12 bytes a line, but announces 11.
// ChannelAfterRgb sends a single channel after an RGB frame not marked last. The last two cases
// change depth or width between the passes of one page.
INSTANTIATE_TEST_SUITE_P(
    Frames, Unreadable,
    testing::Values(
        BadFrames{"FourBitDepth", {Parameters(SANE_FRAME_GRAY, 4, 8, 4, 1)}},
        BadFrames{"LinesTooShort", {Parameters(SANE_FRAME_RGB, 8, 4, 11, 1)}},
        BadFrames{"UnknownFormat", {WithFormatCode(Parameters(SANE_FRAME_GRAY, 8, 4, 4, 1), 9)}},
        BadFrames{"ChannelAfterRgb",
                  {Parameters(SANE_FRAME_RGB, 8, 4, 12, 1, false), Parameters(SANE_FRAME_RED, 8, 4, 4, 1)}},
        BadFrames{"ChannelOfOtherDepth",
                  {Parameters(SANE_FRAME_RED, 8, 4, 4, 1, false), Parameters(SANE_FRAME_GREEN, 16, 4, 8, 1)}},
        BadFrames{"ChannelOfOtherWidth",
                  {Parameters(SANE_FRAME_RED, 8, 4, 4, 1, false), Parameters(SANE_FRAME_GREEN, 8, 5, 5, 1)}}),
    [](const testing::TestParamInfo<BadFrames>& info) { return std::string(info.param.name); });

TEST(Unreadable, DepthIsNamedWithTheScanner)
{
    FrameAssembler assembler("test:0");
    try {
        assembler.BeginFrame(Parameters(SANE_FRAME_RGB, 12, 4, 18, 1));
        // Reached only if BeginFrame returns instead of throwing.
        FAIL() << "a 12-bit frame was taken";
    } catch (const ImageError& e) {
        // The message names both the device given to the constructor and the refused depth.
        EXPECT_STREQ(e.what(), "Scanner test:0 sends 12-bit samples, which this library cannot store.");
    }
}

// Three bytes of a four-byte line make no complete line, so the test expects Finish to throw
// ImageError.
TEST(FrameAssembler, NoCompleteLineIsNoImage)
{
    FrameAssembler assembler("test:0");
    assembler.BeginFrame(Parameters(SANE_FRAME_GRAY, 8, 4, 4, 2));
    const std::uint8_t partial[3] = {1, 2, 3};
    assembler.Add(partial, sizeof partial);
    assembler.EndFrame();
    EXPECT_THROW(assembler.Finish(), ImageError);
}

}  // namespace
}  // namespace scanlib

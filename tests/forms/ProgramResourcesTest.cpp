// The resources that the build puts into a Windows program: the layouts as
// they are in their files, and MAINICON as the system loads it, converted
// from the program's XPM (src/MAINICON.xpm).

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "forms/Resources.h"

namespace {

std::string FileText(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ProgramResources, HoldTheLayoutsAsTheirFilesInTheOrderGiven)
{
    const std::vector<std::string_view>& layouts = forms::ProgramResources().layouts;
    ASSERT_EQ(layouts.size(), 2u);
    EXPECT_EQ(layouts[0], FileText(FORMS_TEST_LAYOUT));
    EXPECT_EQ(layouts[1], FileText(FORMS_BROKEN_LAYOUT));
    EXPECT_EQ(layouts[0].substr(0, 24), "object frmTest: TTestFor");
}

// The 32x32 image of an icon and of its mask, as 0xRRGGBB top-down.
struct IconPixels {
    std::vector<std::uint32_t> colour;
    std::vector<std::uint32_t> mask;
    std::uint32_t Colour(int x, int y) const { return colour[std::size_t(y * 32 + x)]; }
    bool Transparent(int x, int y) const { return mask[std::size_t(y * 32 + x)] != 0; }
};

std::vector<std::uint32_t> PixelsOf(HBITMAP bitmap)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 32;
    info.bmiHeader.biHeight = -32;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(32 * 32);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, 32, pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(rows, 32);
    for (std::uint32_t& pixel : pixels)
        pixel &= 0xFFFFFF;
    return pixels;
}

IconPixels MainIconPixels()
{
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, 32, 32, 0));
    if (icon == nullptr) {
        ADD_FAILURE() << "no icon MAINICON: error " << GetLastError();
        return {};
    }
    ICONINFO info{};
    EXPECT_TRUE(GetIconInfo(icon, &info));
    IconPixels pixels{PixelsOf(info.hbmColor), PixelsOf(info.hbmMask)};
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    return pixels;
}

TEST(MainIcon, HasTheXpmsColoursAndItsNonePixelsTransparent)
{
    const IconPixels icon = MainIconPixels();
    ASSERT_EQ(icon.colour.size(), 32u * 32u);

    struct Opaque {
        int x, y;
        std::uint32_t rgb;
    };
    // (x, y) from the top-left corner, and the colour that the XPM gives there.
    const Opaque opaque[] = {
        {8, 1, 0x000000},  {9, 2, 0xFFFFFF},   {11, 5, 0x000080}, {3, 19, 0xC0C0C0},
        {5, 21, 0x00FF00}, {24, 25, 0xFF0000}, {3, 27, 0x808080}, {29, 28, 0x000000},
    };
    for (const Opaque& p : opaque) {
        EXPECT_FALSE(icon.Transparent(p.x, p.y)) << p.x << "," << p.y;
        EXPECT_EQ(icon.Colour(p.x, p.y), p.rgb) << p.x << "," << p.y;
    }
    const int transparent[][2] = {{0, 0}, {31, 31}, {7, 1}, {21, 1}, {1, 19}, {30, 28}, {8, 30}};
    for (const auto& p : transparent) {
        EXPECT_TRUE(icon.Transparent(p[0], p[1])) << p[0] << "," << p[1];
        // Black under the mask, so that the screen shows through unchanged.
        EXPECT_EQ(icon.Colour(p[0], p[1]), 0x000000u) << p[0] << "," << p[1];
    }
}

}  // namespace

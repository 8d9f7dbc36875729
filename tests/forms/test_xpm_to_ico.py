"""The build's converter of the program's XPM icon into a Windows icon file."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "cmake", "XpmToIco.py")
TINY = os.path.join(HERE, "Tiny.xpm")

# Tiny.xpm (8x2: "rg      " over "  gr  rr", r red, g green, ' ' None) as an
# icon file, byte by byte.
TINY_ICO = bytes.fromhex(
    # the directory: one icon, 8x2, 16 colours, 1 plane, 4 bits, 120 bytes at 22
    "000001000100" "0802100001000400" "78000000" "16000000"
    # BITMAPINFOHEADER: 40 bytes, 8 wide, 2x2 high (colours and mask), 1 plane,
    # 4 bits, no compression, 16 bytes of pixels, 16 colours used
    "28000000" "08000000" "04000000" "0100" "0400" "00000000" "10000000"
    "00000000" "00000000" "10000000" "00000000"
    # the palette as blue, green, red, 0: red, green (in order of first use),
    # then black, which the transparent pixels take, and black up to 16
    "0000ff00" "00ff0000" + "00000000" * 14 +
    # the colours, bottom row first, two pixels a byte
    "22102200" "01222222"
    # the mask, bottom row first: 1 where the XPM says None
    "cc000000" "3f000000")


def convert(xpm_text=None, xpm_path=TINY):
    with tempfile.TemporaryDirectory() as folder:
        if xpm_text is not None:
            xpm_path = os.path.join(folder, "in.xpm")
            with open(xpm_path, "w", encoding="utf-8") as f:
                f.write(xpm_text)
        out = os.path.join(folder, "out.ico")
        run = subprocess.run([sys.executable, SCRIPT, xpm_path, out],
                             capture_output=True, text=True, timeout=60)
        data = None
        if os.path.exists(out):
            with open(out, "rb") as f:
                data = f.read()
        return run.returncode, run.stderr, data


def xpm(colours, rows):
    lines = [f'"{len(rows[0])} {len(rows)} {len(colours)} 1",']
    lines += [f'"{c}",' for c in colours] + [f'"{r}",' for r in rows]
    return "/* XPM */\nstatic const char* x[] = {\n" + "\n".join(lines) + "\n};\n"


class XpmToIco(unittest.TestCase):
    def test_tiny_icon_byte_by_byte(self):
        status, errors, data = convert()
        self.assertEqual((status, errors), (0, ""))
        self.assertEqual(data.hex(), TINY_ICO.hex())

    def test_black_of_the_image_is_the_transparent_pixels_colour(self):
        status, _, data = convert(xpm(["  c None", "k c #000000", "w c #FFFFFF"], ["wk  " * 2]))
        self.assertEqual(status, 0)
        palette = data[22 + 40:22 + 40 + 64]
        self.assertEqual(palette[:8].hex(), "ffffff00" "00000000")
        # "wk  wk  ": white 0, black 1, and the transparent pixels black too.
        self.assertEqual(data[22 + 40 + 64:22 + 40 + 64 + 4].hex(), "01110111")

    def test_refusals(self):
        seventeen = [f"{chr(65 + i)} c #{i:02x}0000" for i in range(17)]
        cases = [
            ("seventeen_colours", xpm(seventeen, ["ABCDEFGHIJKLMNOPQAAAAAAA"]), "17 colours"),
            ("named_colour", xpm(["r c red"], ["rrrrrrrr"]), "'red'"),
            ("pixel_without_colour", xpm(["r c #FF0000"], ["rrrrrrrx"]), "'x' has no colour"),
            ("width_not_multiple_of_8", xpm(["r c #FF0000"], ["rrr"]), "multiples of 8"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                status, errors, data = convert(text)
                self.assertEqual(status, 1)
                self.assertIn(message, errors)
                self.assertIsNone(data)


if __name__ == "__main__":
    unittest.main()

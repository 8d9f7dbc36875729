#!/usr/bin/env python3
"""Converts an XPM image of at most 16 colours into a Windows icon file (.ico)
of one 4-bit image: a palette of 16 colours, the pixels, and an AND mask that
makes the XPM's "None" pixels transparent.

Usage: XpmToIco.py <in.xpm> <out.ico>

Only the XPM forms that our icons use are read: colours given as "c #RRGGBB"
(or #RGB) and "c None", one or two characters per pixel. Hand-written rather
than through an image library: the build machine then needs python3 alone.
"""

import os
import re
import struct
import sys


class XpmError(Exception):
    pass


def strings_of(xpm_text):
    """The C string literals of the XPM's array, in order."""
    return re.findall(r'"((?:[^"\\]|\\.)*)"', re.sub(r"/\*.*?\*/", "", xpm_text, flags=re.S))


def parse_colour(spec):
    """(red, green, blue) for "#RRGGBB" or "#RGB"; None for "None"."""
    if spec.lower() == "none":
        return None
    match = re.fullmatch(r"#([0-9A-Fa-f]{6}|[0-9A-Fa-f]{3})", spec)
    if not match:
        raise XpmError(f"colour {spec!r} is neither #RRGGBB, #RGB nor None")
    digits = match.group(1)
    if len(digits) == 3:
        digits = "".join(d * 2 for d in digits)
    return tuple(int(digits[i:i + 2], 16) for i in (0, 2, 4))


def read_xpm(xpm_text):
    """(width, height, rows of colours), each colour an RGB tuple or None."""
    strings = strings_of(xpm_text)
    if not strings:
        raise XpmError("no XPM strings found")
    values = strings[0].split()
    if len(values) < 4:
        raise XpmError("the values line needs width, height, colours and characters per pixel")
    width, height, colours, per_pixel = (int(v) for v in values[:4])
    table = {}
    for line in strings[1:1 + colours]:
        key, rest = line[:per_pixel], line[per_pixel:].split()
        if "c" not in rest or rest.index("c") + 1 >= len(rest):
            raise XpmError(f"colour line {line!r} has no 'c' colour")
        table[key] = parse_colour(rest[rest.index("c") + 1])
    pixel_rows = strings[1 + colours:1 + colours + height]
    if len(pixel_rows) != height:
        raise XpmError(f"{len(pixel_rows)} pixel rows, {height} expected")
    rows = []
    for row in pixel_rows:
        if len(row) != width * per_pixel:
            raise XpmError(f"pixel row {row!r} is not {width} pixels wide")
        try:
            rows.append([table[row[i:i + per_pixel]] for i in range(0, len(row), per_pixel)])
        except KeyError as e:
            raise XpmError(f"pixel {e.args[0]!r} has no colour") from None
    return width, height, rows


def palette_of(rows):
    """The 16-colour palette: the image's colours in order of first use, then
    black, which the transparent pixels take (they show the screen through the
    mask only when their colour is black), padded with black."""
    palette = []
    for row in rows:
        for colour in row:
            if colour is not None and colour not in palette:
                palette.append(colour)
    if (0, 0, 0) not in palette:
        palette.append((0, 0, 0))
    if len(palette) > 16:
        raise XpmError(f"{len(palette)} colours; a 4-bit icon holds 16")
    return palette + [(0, 0, 0)] * (16 - len(palette))


def ico_bytes(width, height, rows):
    if width > 256 or height > 256 or width % 8 or height < 1:
        raise XpmError("icon sizes are multiples of 8 up to 256")
    palette = palette_of(rows)
    black = palette.index((0, 0, 0))
    # Rows are stored bottom-up; the colour rows are 4 bits a pixel and the
    # mask's 1 bit a pixel (1: transparent), each padded to 4 bytes.
    colour_stride = (width * 4 + 31) // 32 * 4
    mask_stride = (width + 31) // 32 * 4
    colour_data = bytearray()
    mask_data = bytearray()
    for row in reversed(rows):
        indices = [black if c is None else palette.index(c) for c in row]
        line = bytearray((indices[i] << 4) | indices[i + 1] for i in range(0, width, 2))
        colour_data += line.ljust(colour_stride, b"\0")
        bits = bytearray(mask_stride)
        for x, colour in enumerate(row):
            if colour is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask_data += bits
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0,
                         len(colour_data) + len(mask_data), 0, 0, 16, 0)
    quads = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    image = header + quads + bytes(colour_data) + bytes(mask_data)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            width, height, rows = read_xpm(f.read())
        data = ico_bytes(width, height, rows)
    except (OSError, ValueError, XpmError) as e:
        print(f"XpmToIco: {argv[1]}: {e}", file=sys.stderr)
        return 1
    with open(argv[2] + ".tmp", "wb") as f:
        f.write(data)
    os.replace(argv[2] + ".tmp", argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

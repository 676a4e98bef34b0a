#!/usr/bin/env python3
"""Draws the two command icons and writes them as .ico files (24-bit image + AND mask).

The picture: a grey-framed sheet of two facing white pages, "A4" in red on each, and
purple scissors whose blades run down the middle between the pages. It is drawn from
shapes in unit coordinates at a high resolution and box-filtered down, so both sizes
come from one description. Run it to remake resources/icons/*.ico:

    python3 resources/make_icons.py [output-folder]
"""

import math
import os
import struct
import sys

SUPERSAMPLE = 8

GREY = (128, 128, 128)
WHITE = (255, 255, 255)
RED = (224, 0, 0)
PURPLE = (128, 0, 168)

# Each page's frame, in unit coordinates (x0, y0, x1, y1); the pages meet in the middle.
LEFT_PAGE = (0.04, 0.10, 0.50, 0.90)
RIGHT_PAGE = (0.50, 0.10, 0.96, 0.90)
FRAME = 0.07

# "A4" as strokes in a glyph box of 1 x 1 (x to the right, y down).
GLYPH_A = [((0.0, 1.0), (0.5, 0.0)), ((0.5, 0.0), (1.0, 1.0)), ((0.22, 0.62), (0.78, 0.62))]
GLYPH_4 = [((0.75, 1.0), (0.75, 0.0)), ((0.75, 0.0), (0.0, 0.68)), ((0.0, 0.68), (1.0, 0.68))]


def inside_rect(x, y, r):
    return r[0] <= x < r[2] and r[1] <= y < r[3]


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(x - px, y - py)


def text_strokes(centre_x, centre_y, glyph_w, glyph_h, gap):
    """The strokes of "A4" centred on a point, in unit coordinates."""
    total = 2 * glyph_w + gap
    left = centre_x - total / 2
    top = centre_y - glyph_h / 2
    strokes = []
    for origin, glyph in ((left, GLYPH_A), (left + glyph_w + gap, GLYPH_4)):
        for (x0, y0), (x1, y1) in glyph:
            strokes.append(((origin + x0 * glyph_w, top + y0 * glyph_h),
                            (origin + x1 * glyph_w, top + y1 * glyph_h)))
    return strokes


# At 16 x 16 a reduced drawing turns to mud, so the small icon is the same picture
# drawn pixel by pixel: . transparent, g grey, w white, r red, p purple.
SMALL_PIXELS = [
    ".......pp.......",
    "gggggggppggggggg",
    "gwwwwwwppwwwwwwg",
    "gwwwwwwppwwwwwwg",
    "gwrwrwrppwrwrwrg",
    "grwrrwrpprwrrwrg",
    "grrrrrrpprrrrrrg",
    "grwrwwrpprwrwwrg",
    "grwrwwrpprwrwwrg",
    "gwwwwwwppwwwwwwg",
    "gwwwwwpwwpwwwwwg",
    "gwwwpppwwpppwwwg",
    "gwwwpwpwwpwpwwwg",
    "gwwwpppwwpppwwwg",
    "gggggggggggggggg",
    "................",
]
PALETTE = {"g": GREY, "w": WHITE, "r": RED, "p": PURPLE}


def render_table(table):
    return [[PALETTE[c] + (True,) if c in PALETTE else (0, 0, 0, False) for c in line]
            for line in table]


def make_picture(size):
    """Returns a function (x, y) -> colour or None (transparent), for unit coordinates."""
    del size
    text_w = 0.06
    texts = (text_strokes(0.26, 0.48, 0.15, 0.34, 0.03) +
             text_strokes(0.74, 0.48, 0.15, 0.34, 0.03))
    blade_w = 0.035
    blades = [((0.47, 0.02), (0.535, 0.66)), ((0.53, 0.02), (0.465, 0.66))]
    handles = [((0.465, 0.66), (0.38, 0.78)), ((0.535, 0.66), (0.62, 0.78))]
    rings = [(0.36, 0.86), (0.64, 0.86)]
    ring_r = 0.085
    ring_w = 0.04

    def colour_at(x, y):
        for cx, cy in rings:
            if abs(math.hypot(x - cx, y - cy) - ring_r) <= ring_w / 2:
                return PURPLE
        for a, b in blades + handles:
            if segment_distance(x, y, a, b) <= blade_w / 2:
                return PURPLE
        for a, b in texts:
            if segment_distance(x, y, a, b) <= text_w / 2:
                return RED
        for page in (LEFT_PAGE, RIGHT_PAGE):
            if inside_rect(x, y, page):
                inner = (page[0] + FRAME / 2, page[1] + FRAME / 2,
                         page[2] - FRAME / 2, page[3] - FRAME / 2)
                return WHITE if inside_rect(x, y, inner) else GREY
        return None

    return colour_at


def render(size):
    """Rows of (r, g, b, opaque) from the top, box-filtered from the supersampled picture."""
    colour_at = make_picture(size)
    n = SUPERSAMPLE
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            samples = [colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                       for sy in range(n) for sx in range(n)]
            covered = [c for c in samples if c is not None]
            if len(covered) * 2 < len(samples):
                row.append((0, 0, 0, False))
            else:
                row.append(tuple(sum(c[i] for c in covered) // len(covered)
                                 for i in range(3)) + (True,))
        rows.append(row)
    return rows


def ico_bytes(rows):
    """One-image .ico: 24-bit colour rows and a 1-bit AND mask, both bottom-up."""
    size = len(rows)
    xor_stride = (size * 3 + 3) & ~3
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, opaque in row:
            line += bytes((b, g, r)) if opaque else b"\0\0\0"
        xor += line + b"\0" * (xor_stride - len(line))
        bits = bytearray(and_stride)
        for x, (_, _, _, opaque) in enumerate(row):
            if not opaque:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 24, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    image = header + bytes(xor) + bytes(mask)
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 24, len(image), 6 + 16)
    return icondir + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "icons")
    os.makedirs(out, exist_ok=True)
    for name, size in (("command_small.ico", 16), ("command_large.ico", 32)):
        rows = render_table(SMALL_PIXELS) if size == 16 else render(size)
        with open(os.path.join(out, name), "wb") as f:
            f.write(ico_bytes(rows))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks the title bar of each screenshot, a picture of the active window: its close button
is drawn as the cross a user sees, not as a letter (without the symbol font Marlett, Wine
draws the buttons' glyphs as the letters "0 1 r"), and its caption is drawn in the active
caption's colour, not in the grey of an inactive window.

    check_title_bars.py PICTURE...

The close button is the rightmost light face near the picture's top right corner with a
frame around it; the glyph is what is drawn darker inside it. A cross is mirror-symmetric
both ways and about as wide as it is high; a letter is neither. The caption is the first
band of rows from the top that share their most common colour; an active caption is drawn
in a colour, an inactive one in grey. Exits 0 when every picture's close button draws a
cross on an active caption, 1 naming the pictures that do not.
"""

import subprocess
import sys
from collections import Counter

LIGHT = 170       # grey level from which a pixel counts as the button's face
CORNER = (48, 40)  # width and height of the top right corner searched for the button
SYMMETRY = 0.9    # share of glyph pixels whose mirror image (within a pixel) is glyph too
CAPTION_ROWS = 10  # fewest rows of one colour that make the caption band
COLOURFUL = 48    # spread of red, green and blue from which a colour is no grey


def read_pixels(path, colour=False):
    """(width, height, rows of bytes) of a picture read through ImageMagick: a grey level a
    pixel, or red, green and blue a pixel when `colour`."""
    form = ["ppm:-"] if colour else ["-colorspace", "gray", "pgm:-"]
    data = subprocess.run(["convert", path, "-depth", "8"] + form,
                          check=True, capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    pixels, step = data[at + 1:], 3 * width if colour else width
    return width, height, [pixels[y * step:(y + 1) * step] for y in range(height)]


def light_regions(light, width, height):
    """Bounding boxes (x0, y0, x1, y1) of the 4-connected light regions that touch no edge."""
    seen = [[False] * width for _ in range(height)]
    boxes = []
    for sy in range(height):
        for sx in range(width):
            if not light[sy][sx] or seen[sy][sx]:
                continue
            seen[sy][sx] = True
            stack, x0, y0, x1, y1, edge = [(sx, sy)], sx, sy, sx, sy, False
            while stack:
                x, y = stack.pop()
                x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
                edge |= x in (0, width - 1) or y in (0, height - 1)
                for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                    if 0 <= nx < width and 0 <= ny < height and light[ny][nx] and not seen[ny][nx]:
                        seen[ny][nx] = True
                        stack.append((nx, ny))
            if not edge:
                boxes.append((x0, y0, x1, y1))
    return boxes


def mirrored_share(glyph, flip):
    """The share of glyph pixels whose mirror image, within one pixel, is a glyph pixel."""
    kept = sum(1 for p in glyph if any((fx + d, fy) in glyph or (fx, fy + d) in glyph
                                       for d in (-1, 0, 1) for fx, fy in [flip(p)]))
    return kept / len(glyph)


def caption_fault(path):
    """None when the caption is drawn in a colour, otherwise what is wrong."""
    width, height, rows = read_pixels(path, colour=True)
    band, last = 0, None
    for row in rows[:min(height, 48)]:
        colours = Counter(row[x:x + 3] for x in range(0, 3 * width, 3))
        mode = colours.most_common(1)[0][0]
        band = band + 1 if mode == last else 1
        last = mode
        if band == CAPTION_ROWS:
            if max(mode) - min(mode) >= COLOURFUL:
                return None
            return (f"the caption is drawn grey, rgb{tuple(mode)}, as an inactive window's, "
                    "not in the active caption's colour")
    return "no caption found at the top"


def button_fault(path):
    """None when the close button draws a cross, otherwise what is wrong."""
    width, height, rows = read_pixels(path)
    cw, ch = min(CORNER[0], width), min(CORNER[1], height)
    corner = [row[width - cw:] for row in rows[:ch]]
    light = [[v >= LIGHT for v in row] for row in corner]
    faces = [b for b in light_regions(light, cw, ch) if b[2] - b[0] >= 8 and b[3] - b[1] >= 8]
    if not faces:
        return "no title-bar button found in the top right corner"
    x0, y0, x1, y1 = max(faces, key=lambda b: b[2])
    glyph = {(x, y) for y in range(y0 + 1, y1) for x in range(x0 + 1, x1) if not light[y][x]}
    if not glyph:
        return "the close button draws nothing"
    gx0, gx1 = min(x for x, _ in glyph), max(x for x, _ in glyph)
    gy0, gy1 = min(y for _, y in glyph), max(y for _, y in glyph)
    gw, gh = gx1 - gx0 + 1, gy1 - gy0 + 1
    across = mirrored_share(glyph, lambda p: (gx0 + gx1 - p[0], p[1]))
    down = mirrored_share(glyph, lambda p: (p[0], gy0 + gy1 - p[1]))
    if min(gw, gh) < 5 or not 0.6 <= gw / gh <= 1.6 or min(across, down) < SYMMETRY:
        return (f"the close button draws a {gw}x{gh} glyph, mirror-symmetric {across:.0%} "
                f"across and {down:.0%} down: a letter, not the cross (is Marlett missing "
                "from the Wine prefix's Fonts folder?)")
    return None


def main():
    failed = 0
    for path in sys.argv[1:]:
        faults = [f for f in (button_fault(path), caption_fault(path)) if f]
        verdict = "; ".join(faults) or "the close button draws its cross on an active caption"
        print(f"{path}: {verdict}")
        failed += bool(faults)
    return 1 if failed or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())

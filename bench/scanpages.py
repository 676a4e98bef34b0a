#!/usr/bin/env python3
"""Scan-like A3 landscape pages at 300 dpi, made the same way every time from a seed:
an uneven paper tone (plasma: random grids of several sizes, smoothly enlarged and
added), two columns of dark text-like strokes (words of stems, bowls and ascenders in
lines), a little optical blur, and Gaussian sensor noise. Colour pages have tinted paper
and dark blue ink with some noise of their own per channel. Also reads and writes the
plain image files the benchmark compares pixels through (BMP, PGM/PPM)."""

import argparse
from pathlib import Path

import numpy as np

WIDTH, HEIGHT = 4961, 3508  # A3 landscape, 420 x 297 mm at 300 dpi


def enlarge(grid, height, width):
    """Bilinear enlargement of a small grid to height x width."""
    gh, gw = grid.shape
    ys = np.linspace(0, gh - 1, height, dtype=np.float32)
    xs = np.linspace(0, gw - 1, width, dtype=np.float32)
    y0 = np.minimum(ys.astype(np.int32), gh - 2)
    x0 = np.minimum(xs.astype(np.int32), gw - 2)
    fy = (ys - y0)[:, None]
    fx = (xs - x0)[None, :]
    top = grid[y0][:, x0] * (1 - fx) + grid[y0][:, x0 + 1] * fx
    bottom = grid[y0 + 1][:, x0] * (1 - fx) + grid[y0 + 1][:, x0 + 1] * fx
    return (top * (1 - fy) + bottom * fy).astype(np.float32)


def plasma(rng, height, width):
    """Smooth unevenness in [-1, 1]: coarse grids weigh more than fine ones."""
    out = np.zeros((height, width), np.float32)
    for cells, weight in ((3, 1.0), (7, 0.5), (17, 0.25), (41, 0.12)):
        grid = rng.uniform(-1, 1, (cells + 1, int(cells * width / height) + 2)).astype(np.float32)
        out += weight * enlarge(grid, height, width)
    return out / 1.87


def text_ink(rng, height, width):
    """Ink coverage in [0, 1]: two columns of lines of words, one column on each half."""
    ink = np.zeros((height, width), np.float32)
    margin, gutter, line_pitch = 240, 2 * 240, 58
    column_width = (width - 2 * margin - gutter) // 2
    rows = np.arange(line_pitch)[:, None]
    for left in (margin, margin + column_width + gutter):
        y = 300
        while y + line_pitch < height - 300:
            if rng.random() < 0.08:  # paragraph break
                y += line_pitch
                continue
            stems = np.zeros(width, bool)      # x-height strokes
            tall = np.zeros(width, bool)       # ascenders
            bars = np.zeros(width, bool)       # tops and bottoms of round letters
            x = left + (60 if rng.random() < 0.15 else 0)
            end = left + column_width - (rng.integers(0, column_width // 2) if rng.random() < 0.1 else 0)
            while x < end:
                for _ in range(rng.integers(2, 10)):
                    glyph = int(rng.integers(14, 24))
                    if x + glyph > end:
                        break
                    stroke = int(rng.integers(3, 6))
                    stems[x:x + stroke] = True
                    if rng.random() < 0.5:
                        stems[x + glyph - 6 - stroke:x + glyph - 6] = True
                        bars[x:x + glyph - 6] = True
                    if rng.random() < 0.25:
                        tall[x:x + stroke] = True
                    x += glyph
                x += int(rng.integers(18, 30))
            base, xheight = 44, 24
            band = (rows >= base - xheight) & (rows < base)
            asc = (rows >= base - 36) & (rows < base)
            caps = ((rows >= base - xheight) & (rows < base - xheight + 4)) | ((rows >= base - 4) & (rows < base))
            line = (band & stems[None, :]) | (asc & tall[None, :]) | (caps & bars[None, :])
            ink[y:y + line_pitch] = np.maximum(ink[y:y + line_pitch], line)
            y += line_pitch
    # A scanner's optics soften every edge a little: a 3 x 3 box blur.
    soft = ink.copy()
    soft[1:-1] = (ink[:-2] + ink[1:-1] + ink[2:]) / 3
    out = soft.copy()
    out[:, 1:-1] = (soft[:, :-2] + soft[:, 1:-1] + soft[:, 2:]) / 3
    return out


def page(seed, colour):
    """One page as uint8, H x W (grey) or H x W x 3 (red, green, blue)."""
    rng = np.random.default_rng(seed)
    tone = plasma(rng, HEIGHT, WIDTH)
    ink = text_ink(rng, HEIGHT, WIDTH)
    if not colour:
        paper = 226 + 14 * tone
        pixels = paper * (1 - 0.82 * ink) + rng.normal(0, 6, (HEIGHT, WIDTH)).astype(np.float32)
        return np.clip(pixels + 0.5, 0, 255).astype(np.uint8)
    tint = np.array([236, 228, 210], np.float32)  # warm paper
    inkc = np.array([40, 48, 92], np.float32)     # blue-black ink
    out = np.empty((HEIGHT, WIDTH, 3), np.uint8)
    common = rng.normal(0, 5, (HEIGHT, WIDTH)).astype(np.float32)
    for c in range(3):
        paper = tint[c] + 12 * tone
        pixels = paper + (inkc[c] - paper) * ink + common + rng.normal(0, 3, (HEIGHT, WIDTH)).astype(np.float32)
        out[:, :, c] = np.clip(pixels + 0.5, 0, 255).astype(np.uint8)
    return out


def write_bmp(path, pixels, dpi=300):
    """8-bit grey (with a grey palette) or 24-bit BMP, stored bottom-up."""
    height, width = pixels.shape[:2]
    grey = pixels.ndim == 2
    row = width if grey else 3 * width
    stride = (row + 3) & ~3
    palette = 1024 if grey else 0
    offset = 54 + palette
    ppm = round(dpi * 10000 / 254)
    head = bytearray(offset)
    head[0:2] = b"BM"
    for at, value, size in ((2, offset + stride * height, 4), (10, offset, 4), (14, 40, 4),
                            (18, width, 4), (22, height, 4), (26, 1, 2), (28, 8 if grey else 24, 2),
                            (34, stride * height, 4), (38, ppm, 4), (42, ppm, 4),
                            (46, 256 if grey else 0, 4)):
        head[at:at + size] = value.to_bytes(size, "little")
    if grey:
        head[54:] = bytes(b for i in range(256) for b in (i, i, i, 0))
    body = np.zeros((height, stride), np.uint8)
    body[:, :row] = (pixels if grey else pixels[:, :, ::-1]).reshape(height, row)
    with open(path, "wb") as f:
        f.write(head)
        f.write(body[::-1].tobytes())


def write_pnm(path, pixels):
    height, width = pixels.shape[:2]
    magic = b"P5" if pixels.ndim == 2 else b"P6"
    with open(path, "wb") as f:
        f.write(magic + b"\n%d %d\n255\n" % (width, height))
        f.write(np.ascontiguousarray(pixels).tobytes())


def read_pnm(path):
    """A binary PGM or PPM of 8-bit samples, as written by ImageMagick or unpaper."""
    data = Path(path).read_bytes()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    assert magic in (b"P5", b"P6") and maxval == 255, f"{path}: {magic} max {maxval}"
    channels = 1 if magic == b"P5" else 3
    pixels = np.frombuffer(data, np.uint8, width * height * channels, at + 1)
    return pixels.reshape((height, width) if channels == 1 else (height, width, 3))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("kind", choices=("grey", "colour"))
    ap.add_argument("first", type=int, help="number of the first page (its seed)")
    ap.add_argument("count", type=int)
    ap.add_argument("out", type=Path, help="folder for page-NNN.bmp and page-NNN.pgm/.ppm")
    args = ap.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    ext = "pgm" if args.kind == "grey" else "ppm"
    for n in range(args.first, args.first + args.count):
        pixels = page(n * 2 + (args.kind == "colour"), args.kind == "colour")
        write_bmp(args.out / f"page-{n:03d}.bmp", pixels)
        write_pnm(args.out / f"page-{n:03d}.{ext}", pixels)


if __name__ == "__main__":
    main()

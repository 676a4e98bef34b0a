#!/usr/bin/env python3
"""Times the whole stack (desk host unattended, the plug-in, the document API stand-in)
splitting A3 landscape documents at 300 dpi, beside tiffcrop, ImageMagick and unpaper
cutting the same pixels into halves and the all-core limit (bench/limit.cpp: the same
per-page zlib work with nothing around it), and prints a table. The pages are scan-like
(bench/scanpages.py) and synthetic (the document tool's mostly white test pages), grey
and colour. The tools take turns, run after run, so a busy machine weighs on all alike,
and every half each tool writes is checked against a crop of the input. Run through
bench/run.sh, which builds and starts the Wine session this needs."""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np

import scanpages

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
from stack import Label, Stack, output_name, winpath, write_table  # noqa: E402

CONVERT = "/usr/bin/convert"
UNPAPER_FILTERS_OFF = [
    "--no-blackfilter", "--no-noisefilter", "--no-blurfilter", "--no-grayfilter",
    "--no-mask-scan", "--no-mask-center", "--no-deskew", "--no-wipe", "--no-border",
    "--no-border-scan", "--no-border-align",
]
TOOLS = ("stack", "tiffcrop", "ImageMagick", "unpaper", "limit")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, errors="replace", **kw)


def wineserver_cpu():
    """CPU seconds of this session's wineserver so far: Wine programs wait and signal
    through it, so its share belongs to them."""
    pid = os.environ.get("TWINLEAF_WINESERVER_PID")
    if not pid:
        return 0.0
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Measure:
    """Wall seconds, CPU seconds and peak resident KiB of commands run one after another."""

    def __init__(self):
        self.wall = self.cpu = 0.0
        self.peak = 0
        self.own = None  # the plug-in's own seconds, for the stack

    def run(self, cmd, env=None, wine=False):
        before = wineserver_cpu() if wine else 0.0
        # Output goes to files, not pipes: a Wine program with windows starts Wine's
        # desktop process when none runs, which inherits the output and lingers about a
        # second after the program has ended; waiting for a pipe's end would count that.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            start = time.perf_counter()
            done = subprocess.run(["/usr/bin/time", "-f", "TIME %U %S %M", *cmd], stdout=out, stderr=err,
                                  env=env)
            self.wall += time.perf_counter() - start
            out.seek(0)
            err.seek(0)
            stdout = out.read().decode(errors="replace")
            stderr = err.read().decode(errors="replace")
        if done.returncode != 0:
            sys.exit(f"{cmd[0]} failed ({done.returncode}):\n{stdout}\n{stderr[-3000:]}")
        user, system, peak = re.findall(r"TIME ([\d.]+) ([\d.]+) (\d+)", stderr)[-1]
        self.cpu += float(user) + float(system) + (wineserver_cpu() - before if wine else 0.0)
        self.peak = max(self.peak, int(peak))
        return stdout


def check_halves(kind, sources, halves, tool):
    """Each page must come out as its left and its right half, in order, each an exact
    crop of the input touching its edge (a tool may leave out the middle column of an
    odd width, or the last one)."""
    assert len(halves) == 2 * len(sources), f"{tool}: {len(halves)} halves of {len(sources)} pages"
    for n, src_path in enumerate(sources):
        src = scanpages.read_pnm(src_path)
        width = src.shape[1]
        for side, path in enumerate(halves[2 * n:2 * n + 2]):
            half = scanpages.read_pnm(path)
            w = half.shape[1]
            assert half.shape[0] == src.shape[0] and abs(2 * w - width) <= 1, \
                f"{tool} {kind} page {n + 1}: half of {half.shape} from {src.shape}"
            offsets = (0,) if side == 0 else (width - w, width - w - 1)
            assert any(np.array_equal(half, src[:, x:x + w]) for x in offsets), \
                f"{tool} {kind} page {n + 1}: {'right' if side else 'left'} half is not a crop of the input"


def as_pnm(images, folder, ext):
    """The frames of image files as PNM files in `folder`, in order (untimed)."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for i, image in enumerate(images):
        run([CONVERT, str(image), str(folder / f"f{i:03d}-%03d.{ext}")])
    return sorted(folder.glob(f"*.{ext}"))


class PageSet:
    """One set of A3 pages: their pixels as PNM files, the document made of them and the
    inputs the other tools take, all made before anything is timed."""

    def __init__(self, name, kind, folder):
        self.name, self.kind, self.folder = name, kind, folder
        self.ext = "pgm" if kind == "grey" else "ppm"
        self.doc = folder / f"{name}.xdw"

    def prepare_peers(self):
        self.pnm = sorted((self.folder / "pixels").glob(f"*.{self.ext}"))
        self.tifs = []
        tif_dir = self.folder / "tif"
        tif_dir.mkdir(exist_ok=True)
        for i, pnm in enumerate(self.pnm):
            tif = tif_dir / f"p{i:03d}.tif"
            run([CONVERT, str(pnm), "-compress", "zip", str(tif)])
            self.tifs.append(tif)
        self.multipage = self.folder / "all.tif"
        run(["tiffcp", *map(str, self.tifs), str(self.multipage)])


def make_scan_pages(pageset, pages, stack):
    pixels = pageset.folder / "pixels"
    with ProcessPoolExecutor() as pool:
        list(pool.map(scan_page, [(pageset.kind, n, pixels) for n in range(pages)]))
    bmps = sorted(pixels.glob("*.bmp"))
    stack.make(pageset.doc, [f"{winpath(b)}@300" for b in bmps])
    for b in bmps:
        b.unlink()


def scan_page(job):
    kind, n, folder = job
    folder.mkdir(parents=True, exist_ok=True)
    image = scanpages.page(n * 2 + (kind == "colour"), kind == "colour")
    scanpages.write_bmp(folder / f"page-{n:03d}.bmp", image)
    scanpages.write_pnm(folder / f"page-{n:03d}.{'ppm' if kind == 'colour' else 'pgm'}", image)


def make_synthetic_pages(pageset, pages, stack):
    stack.make(pageset.doc, [f"A3L@300:{pageset.kind}"] * pages)
    rendered = pageset.folder / "rendered"
    rendered.mkdir(parents=True)
    stack.render(pageset.doc, rendered)
    pixels = pageset.folder / "pixels"
    pixels.mkdir()
    for i, png in enumerate(sorted(rendered.glob("*.png"))):
        run([CONVERT, str(png), str(pixels / f"page-{i:03d}.{pageset.ext}")])
    shutil.rmtree(rendered)


JOURNAL_TIMES = re.compile(r" at=([\d.]+) ms=([\d.]+) journal\.ms=([\d.]+) ")


def plugin_own_seconds(journal):
    """The plug-in's own time in the document work, from the stand-in's call journal: from
    the start of its first document call to the end of its last, less the time inside the
    calls and the time the journal took to write its lines (each line gives the previous
    line's; the first line's lies before the span)."""
    times = [tuple(map(float, t)) for t in JOURNAL_TIMES.findall(Path(journal).read_text())]
    assert times, f"{journal}: no document calls"
    span = max(at + ms for at, ms, _ in times) - min(at for at, _, _ in times)
    inside = sum(ms for _, ms, _ in times)
    journal_ms = sum(j for _, _, j in times[1:])
    return (span - inside - journal_ms) / 1000


def time_stack(stack, ps, out, m):
    folder = out / "desk"
    folder.mkdir()
    doc = folder / ps.doc.name
    shutil.copy(ps.doc, doc)
    journal = out / "journal.txt"
    m.run(stack.desk_command(folder, [doc.name], answer="centre"), env=stack.desk_env(journal=journal), wine=True)
    m.own = plugin_own_seconds(journal)
    result = folder / output_name(doc.name)
    got = stack.pages(result)
    assert got and all(p == (21000, 29700) for p in got), f"{result}: not A4 pages"
    rendered = out / "rendered"
    rendered.mkdir()
    stack.render(result, rendered)
    return as_pnm(sorted(rendered.glob("*.png")), out / "halves", ps.ext)


def time_tiffcrop(ps, out, m):
    # Zones from the left edge, so the halves are left and right as for the others.
    result = out / "halves.tif"
    m.run(["tiffcrop", "-E", "left", "-Z", "1:2,2:2", "-e", "divided", "-c", "zip",
           str(ps.multipage), str(result)])
    # A frame at a time: ImageMagick's default limits cannot hold them all at once.
    return as_pnm([f"{result}[{i}]" for i in range(2 * len(ps.pnm))], out / "halves", ps.ext)


def time_imagemagick(ps, out, m):
    # ImageMagick's default resource limits cannot hold a long run of 300 dpi A3 pages in
    # one process, so it cuts each page by itself, as a user's loop would.
    made = []
    for i, tif in enumerate(ps.tifs):
        pattern = out / f"p{i:03d}-%d.tif"
        m.run([CONVERT, str(tif), "-crop", "2x1@", "+repage", "-compress", "zip", str(pattern)])
        made += [out / f"p{i:03d}-0.tif", out / f"p{i:03d}-1.tif"]
    return as_pnm(made, out / "halves", ps.ext)


def time_unpaper(ps, out, m):
    # unpaper writes only uncompressed images.
    m.run(["unpaper", "-q", "--overwrite", "--layout", "double", "--output-pages", "2",
           *UNPAPER_FILTERS_OFF, "--start-sheet", "0", "--end-sheet", str(len(ps.pnm) - 1),
           str(ps.folder / "pixels" / f"page-%03d.{ps.ext}"), str(out / f"o%03d.{ps.ext}")])
    outs = sorted(out.glob(f"o*.{ps.ext}"), key=lambda p: int(p.stem[1:]))
    return outs


def time_limit(stack, ps, out, m):
    m.run(["wine", str(stack.bin / "limit.exe"), winpath(ps.doc), winpath(out / "halves.z")], wine=True)
    return None  # raw deflate strips, not images


def one_run(tool, stack, ps, out, m):
    # Every tool starts with nothing left to write back: a flush to disk (the stack's save
    # makes one) would otherwise also write what was made before it.
    os.sync()
    if tool == "stack":
        return time_stack(stack, ps, out, m)
    if tool == "tiffcrop":
        return time_tiffcrop(ps, out, m)
    if tool == "ImageMagick":
        return time_imagemagick(ps, out, m)
    if tool == "unpaper":
        return time_unpaper(ps, out, m)
    return time_limit(stack, ps, out, m)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--pages", type=int, default=10, help="A3 pages per document")
    ap.add_argument("--runs", type=int, default=3, help="runs of every tool on every set")
    ap.add_argument("--quick", action="store_true", help="3 pages, 1 run, no growth: a smoke run")
    ap.add_argument("--table", help="the table's file (default <build>/bench.md, bench-quick.md with --quick)")
    args = ap.parse_args()
    if args.quick:
        args.pages, args.runs = 3, 1
    stack = Stack(args.bin)
    work = Path(args.work)
    label = Label(ROOT)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    sets = []
    for origin, make in (("scan", make_scan_pages), ("synthetic", make_synthetic_pages)):
        for kind in ("grey", "colour"):
            ps = PageSet(f"{origin}-{kind}", kind, work / f"{origin}-{kind}")
            ps.folder.mkdir()
            make(ps, args.pages, stack)
            ps.prepare_peers()
            sets.append(ps)
    print(f"{args.pages} A3 landscape pages at 300 dpi per document, {args.runs} runs of each tool",
          file=sys.stderr)

    results = {(ps.name, tool): [] for ps in sets for tool in TOOLS}
    for r in range(args.runs):
        for ps in sets:
            for tool in TOOLS:
                out = work / "runs" / f"{ps.name}-{tool}-{r}"
                out.mkdir(parents=True)
                m = Measure()
                halves = one_run(tool, stack, ps, out, m)
                if halves is not None:
                    check_halves(ps.name, ps.pnm, halves, tool)
                results[(ps.name, tool)].append(m)
                shutil.rmtree(out)
        print(f"run {r + 1} of {args.runs} done", file=sys.stderr)

    table = [f"{args.pages} A3 landscape pages at 300 dpi per document, the median of {args.runs} runs.", "",
             "| pages | tool | s/A3 page | runs (min–max) | plug-in's own s/A3 page | peak MiB | cores used "
             "| stack ÷ tool |",
             "|---|---|---|---|---|---|---|---|"]
    for ps in sets:
        per = {t: statistics.median(m.wall for m in results[(ps.name, t)]) / args.pages for t in TOOLS}
        for tool in TOOLS:
            ms = results[(ps.name, tool)]
            walls = [m.wall / args.pages for m in ms]
            cores = statistics.median(m.cpu / m.wall for m in ms)
            peak = max(m.peak for m in ms) / 1024
            ratio = "" if tool == "stack" else f"{per['stack'] / per[tool]:.2f}"
            own = "" if tool != "stack" else \
                f"{statistics.median(m.own for m in ms) / args.pages:.4f}"
            table.append(f"| {args.pages} × {ps.name} | {tool} | {per[tool]:.3f} | {min(walls):.3f}–{max(walls):.3f} "
                         f"| {own} | {peak:.0f} | {cores:.1f} | {ratio} |")
    table += ["",
              "s/A3 page: median wall time of the whole process (for ImageMagick, of its calls, one per",
              "page) over the pages. Cores used: CPU time (the wineserver's included for Wine programs)",
              "over wall time. Peak MiB: the largest resident size of one process. limit: bench/limit.cpp,",
              "the same inflate, cut and deflate per page with zlib on every core and nothing else.",
              "Plug-in's own: the median of the plug-in's time between the start of its first document",
              "call and the end of its last, outside the calls and the journal's writing, read from the",
              "stand-in's call journal (on in the stack's runs) over the pages."]

    if not args.quick:
        table += ["", "Growth with the page count (synthetic grey, the whole stack, one run each):", "",
                  "| pages | s/A3 page | peak MiB |", "|---|---|---|"]
        for pages in (10, 40, 160):
            folder = work / f"grow-{pages}"
            folder.mkdir()
            doc = folder / f"a3-{pages}.xdw"
            stack.make(doc, ["A3L@300:grey"] * pages)
            m = Measure()
            os.sync()
            m.run(stack.desk_command(folder, [doc.name], answer="centre"), env=stack.desk_env(), wine=True)
            assert len(stack.pages(folder / output_name(doc.name)) or []) == 2 * pages
            table.append(f"| {pages} | {m.wall / pages:.3f} | {m.peak / 1024:.0f} |")
    print()
    print("\n".join(table))
    table_file = Path(args.table) if args.table else \
        Path(args.bin).parent / ("bench-quick.md" if args.quick else "bench.md")
    write_table(table_file, "The benchmark" + (" (quick)" if args.quick else ""), label, table)
    print(f"table: {table_file}", file=sys.stderr)


if __name__ == "__main__":
    main()

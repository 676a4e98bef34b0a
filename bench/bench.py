#!/usr/bin/env python3
"""Times the whole stack (desk host unattended, the plug-in, the document API stand-in)
splitting A3 landscape documents, beside ImageMagick and unpaper cutting the same page
images into halves, and prints a table. Run through bench/run.sh, which builds and starts
the Wine session this needs."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

IMAGEMAGICK = "convert"
IDENTIFY = "identify"
UNPAPER_FILTERS_OFF = [
    "--no-blackfilter", "--no-noisefilter", "--no-blurfilter", "--no-grayfilter",
    "--no-mask-scan", "--no-mask-center", "--no-deskew", "--no-wipe", "--no-border",
    "--no-border-scan", "--no-border-align",
]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, errors="replace", **kw)


def winpath(path):
    return run(["winepath", "-w", str(path)]).stdout.strip()


class Stack:
    def __init__(self, bin_dir):
        self.bin = Path(bin_dir)

    def xdwdoc(self, *args):
        return run(["wine", str(self.bin / "xdwdoc.exe"), *map(str, args)]).stdout

    def info(self, doc):
        return json.loads(self.xdwdoc("info", "--json", winpath(doc)))["pages"]

    def make(self, doc, pages, kind):
        self.xdwdoc("new", winpath(doc), *([f"A3L@300:{kind}"] * pages))

    def split(self, doc, journal):
        """Runs the command on `doc` through the desk host; returns seconds and peak KiB."""
        env = dict(os.environ, XDWAPI_JOURNAL=winpath(journal))
        cmd = ["time", "-f", "TIME %e %M", "wine", str(self.bin / "desk.exe"),
               "--plugin", winpath(self.bin / "Twinleaf.dll"), "--folder", winpath(doc.parent),
               "--run", doc.name, "--answer", "centre"]
        done = subprocess.run(cmd, capture_output=True, text=True, errors="replace", env=env)
        if done.returncode != 0:
            sys.exit(f"desk run failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
        m = re.search(r"TIME ([\d.]+) (\d+)", done.stderr)
        return float(m.group(1)), int(m.group(2))


def timed(cmd):
    start = time.perf_counter()
    run(cmd)
    return time.perf_counter() - start


def api_split(journal):
    """From the journal's per-call times: the span of the document work (first call's start
    to the last call's end) and the seconds inside the document API within it, its
    journal writing included."""
    starts, ends, inside, journal_ms = [], [], 0.0, 0.0
    for line in Path(journal).read_text(errors="replace").splitlines():
        m = re.search(r"\bat=([\d.]+) ms=([\d.]+) journal\.ms=([\d.]+)", line)
        if m:
            at, ms = float(m.group(1)), float(m.group(2))
            if starts:  # the first line's figure is from before the work began
                journal_ms += float(m.group(3))
            starts.append(at)
            ends.append(at + ms)
            inside += ms / 1000
    if not starts:
        sys.exit(f"{journal}: no timed calls")
    # Writing the journal is the stand-in's time, not the plug-in's.
    return (max(ends) - min(starts)) / 1000, inside + journal_ms / 1000


def check_halves(stack, out, pages):
    got = stack.info(out)
    assert len(got) == 2 * pages, f"{out}: {len(got)} pages, expected {2 * pages}"
    assert all((p["width"], p["height"]) == (21000, 29700) for p in got), f"{out}: not A4"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--quick", action="store_true", help="fewer pages, for a smoke run")
    args = ap.parse_args()
    stack = Stack(args.bin)
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    main_pages = 8 if args.quick else 40
    rows = []
    for kind in ("grey", "colour"):
        src = work / f"a3-{kind}.xdw"
        stack.make(src, main_pages, kind)
        folder = work / f"run-{kind}"
        folder.mkdir()
        doc = folder / src.name
        shutil.copy(src, doc)
        journal = work / f"journal-{kind}.txt"
        seconds, peak = stack.split(doc, journal)
        check_halves(stack, folder / f"a3-{kind}-A3分割.xdw", main_pages)
        span, inside = api_split(journal)

        # The same pixels for the peers: the source pages as images, untimed.
        pages_dir = work / f"pages-{kind}"
        pages_dir.mkdir()
        stack.xdwdoc("render", winpath(src), "all", winpath(pages_dir))
        pngs = sorted(pages_dir.glob("*.png"))
        assert len(pngs) == main_pages, f"rendered {len(pngs)} pages"
        ext = "pgm" if kind == "grey" else "ppm"
        tifs, pnm = work / f"tif-{kind}", work / f"pnm-{kind}"
        tifs.mkdir()
        pnm.mkdir()
        for i, png in enumerate(pngs):
            run([IMAGEMAGICK, str(png), "-compress", "none", str(tifs / f"p{i:03d}.tif")])
            run([IMAGEMAGICK, str(png), str(pnm / f"p{i:03d}.{ext}")])

        # ImageMagick's default resource limits cannot hold a long run of 300 dpi A3
        # pages in one process, so it cuts each page by itself, as a user's loop would.
        halves = work / f"halves-{kind}"
        halves.mkdir()
        im = 0.0
        for tif in sorted(tifs.glob("*.tif")):
            im += timed([IMAGEMAGICK, str(tif), "-crop", "2x1@", "+repage",
                         str(halves / f"{tif.stem}-%d.tif")])
        width = int(run([IDENTIFY, "-format", "%w", str(pngs[0])]).stdout)
        made = sorted(halves.glob("*.tif"))
        assert len(made) == 2 * main_pages, f"ImageMagick made {len(made)} pages"
        half = int(run([IDENTIFY, "-format", "%w", str(made[0])]).stdout)
        assert abs(2 * half - width) <= 1, f"ImageMagick half is {half} px of {width}"

        unp_out = work / f"unpaper-{kind}"
        unp_out.mkdir()
        up = timed(["unpaper", "-q", "--overwrite", "--layout", "double", "--output-pages", "2",
                    *UNPAPER_FILTERS_OFF, "--start-sheet", "0",
                    "--end-sheet", str(main_pages - 1),
                    str(pnm / f"p%03d.{ext}"), str(unp_out / f"o%03d.{ext}")])
        outs = sorted(unp_out.glob(f"*.{ext}"))
        assert len(outs) == 2 * main_pages, f"unpaper made {len(outs)} pages"
        half = int(run([IDENTIFY, "-format", "%w", str(outs[0])]).stdout)
        assert abs(2 * half - width) <= 1, f"unpaper half is {half} px of {width}"

        rows.append((kind, main_pages, seconds, peak, span, inside, im, up))

    print()
    print(f"{'document':<22}{'s/A3 page':>10}{'pages/s':>9}{'peak MiB':>10}"
          f"{'IM s/page':>11}{'ratio IM':>10}{'unpaper s/p':>13}{'ratio unp':>11}{'plug-in share':>15}")
    for kind, pages, seconds, peak, span, inside, im, up in rows:
        per = seconds / pages
        print(f"{f'{pages} x A3L 300 dpi {kind}':<22}{per:>10.3f}{pages / seconds:>9.2f}"
              f"{peak / 1024:>10.0f}{im / pages:>11.3f}{per / (im / pages):>10.2f}"
              f"{up / pages:>13.3f}{per / (up / pages):>11.2f}"
              f"{(span - inside) / span * 100:>14.2f}%")

    print()
    print("s/A3 page: the whole desk process (Wine start-up, dialogs and the one-second close")
    print("timer included) over the A3 pages. Plug-in share: time between document API calls")
    print("within the document work, from the journal's timing.")
    print()
    print("Growth with the page count (grey):")
    print(f"{'pages':>6}{'s/A3 page':>11}{'peak MiB':>10}")
    for pages in ((4, 8) if args.quick else (10, 40, 160)):
        folder = work / f"grow-{pages}"
        folder.mkdir()
        doc = folder / f"a3-{pages}.xdw"
        stack.make(doc, pages, "grey")
        seconds, peak = stack.split(doc, work / f"journal-grow-{pages}.txt")
        check_halves(stack, folder / f"a3-{pages}-A3分割.xdw", pages)
        print(f"{pages:>6}{seconds / pages:>11.3f}{peak / 1024:>10.0f}")


if __name__ == "__main__":
    main()

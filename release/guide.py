#!/usr/bin/env python3
"""Makes the guide that users open from its Markdown source: one self-contained HTML file
with its pictures (pandoc), and from it an A4 PDF with its fonts embedded (headless
Chromium's printing), the PDF's dates set to EPOCH and its document id made from its
content (qpdf), so the same source gives the same bytes.

    guide.py --guide GUIDE.md --time EPOCH --html OUT.html --pdf OUT.pdf

Chromium is `chromium` on PATH, or the program TWINLEAF_CHROMIUM names.
"""

import argparse
import datetime
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Without these Chromium tries, at every start, to reach services on the network.
CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--hide-scrollbars", "--mute-audio"]


def fail(message):
    sys.exit(f"guide: {message}")


def run(command, **options):
    """Runs a tool and keeps its chatter; shows it only when the tool fails. A tool that
    hangs (a browser waiting for something that never comes) is stopped after a while."""
    try:
        done = subprocess.run(command, capture_output=True, timeout=300, **options)
    except subprocess.TimeoutExpired:
        fail(f"{os.path.basename(command[0])} did not finish within 300 s")
    if done.returncode != 0:
        sys.stderr.write(done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace"))
        fail(f"{os.path.basename(command[0])} failed (exit status {done.returncode})")
    return done


def chromium_command(profile):
    """The command line that starts headless Chromium with a new empty profile. Its
    sandbox cannot run as root, so only there it is turned off."""
    program = os.environ.get("TWINLEAF_CHROMIUM") or shutil.which("chromium")
    if not program:
        fail("Chromium is not installed (scripts/setup.sh installs it) and TWINLEAF_CHROMIUM is not set")
    command = [program, *CHROMIUM_FLAGS, f"--user-data-dir={profile}"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.append("--no-sandbox")
    return command


def make_html(guide, html, env):
    run(["pandoc", "--from=markdown+gfm_auto_identifiers+east_asian_line_breaks", "--to=html5", "--standalone",
         "--self-contained", "--shift-heading-level-by=-1", "--variable=lang:ja",
         f"--css={os.path.join(HERE, 'guide.css')}",
         f"--lua-filter={os.path.join(HERE, 'guide.lua')}",
         f"--resource-path={os.path.dirname(os.path.abspath(guide))}",
         f"--output={html}", guide], env=env)


def pdf_date(epoch):
    moment = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    return moment.strftime("D:%Y%m%d%H%M%S+00'00'").encode("ascii")


def make_pdf(html, pdf, epoch, env):
    with tempfile.TemporaryDirectory() as work:
        printed = os.path.join(work, "printed.pdf")
        run([*chromium_command(os.path.join(work, "profile")), "--no-pdf-header-footer",
             f"--print-to-pdf={printed}", pathlib.Path(os.path.abspath(html)).as_uri()],
            env=env)
        with open(printed, "rb") as f:
            data = f.read()
        # Chromium dates the file when it prints it; the dates are plain text in the
        # document information, of the same length as the fixed ones.
        data, found = re.subn(rb"/(CreationDate|ModDate) \(D:\d{14}[^)]*\)",
                              lambda m: b"/" + m.group(1) + b" (" + pdf_date(epoch) + b")", data)
        if found != 2:
            fail(f"Chromium's PDF has {found} dates where two were expected")
        dated = os.path.join(work, "dated.pdf")
        with open(dated, "wb") as f:
            f.write(data)
        run(["qpdf", "--deterministic-id", dated, pdf])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--guide", "--html", "--pdf"):
        parser.add_argument(option, required=True)
    parser.add_argument("--time", type=int, required=True)
    args = parser.parse_args()
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(args.time))
    for out in (args.html, args.pdf):
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    make_html(args.guide, args.html, env)
    make_pdf(args.html, args.pdf, args.time, env)


if __name__ == "__main__":
    main()

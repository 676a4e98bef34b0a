#!/usr/bin/env python3
"""Checks that the package is made again with the same bytes: the guide's HTML and PDF
and the zip are made anew in a folder of their own from the same inputs, and must equal
those of the build.

    check_rebuild.py --version V --strip STRIP --dll DLL --check EXE --guide GUIDE --time EPOCH
                     --html HTML --pdf PDF --zip ZIP

Exits 0 when all three are the same bytes, 1 naming those that differ.
"""

import argparse
import filecmp
import os
import subprocess
import sys
import tempfile

RELEASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--version", "--strip", "--dll", "--check", "--guide", "--time", "--html", "--pdf",
                   "--zip"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        html, pdf = os.path.join(work, "guide-ja.html"), os.path.join(work, "guide-ja.pdf")
        package = os.path.join(work, os.path.basename(args.zip))
        # Made again under the Japanese locale, whatever the build ran under: the caller's
        # locale must not reach the guide's bytes.
        subprocess.run([sys.executable, os.path.join(RELEASE, "guide.py"), "--guide", args.guide,
                        "--time", args.time, "--html", html, "--pdf", pdf], check=True,
                       env=dict(os.environ, LC_ALL="ja_JP.UTF-8", LANG="ja_JP.UTF-8"))
        subprocess.run([sys.executable, os.path.join(RELEASE, "package.py"),
                        "--version", args.version, "--strip", args.strip, "--dll", args.dll,
                        "--check", args.check,
                        "--guide", args.guide, "--html", html, "--pdf", pdf,
                        "--time", args.time, "--out", package], check=True)
        differ = [built for made, built in ((html, args.html), (pdf, args.pdf), (package, args.zip))
                  if not filecmp.cmp(made, built, shallow=False)]
    for built in differ:
        print(f"made again, {built} has other bytes")
    if differ:
        sys.exit(1)
    print(f"made again, {args.zip} and the guide's HTML and PDF have the same bytes")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The document tool with Japanese file and folder names, under the locales the demo and
the tests use: C.UTF-8 (Wine's code page 1252, which cannot spell the names) and
ja_JP.UTF-8 (code page 932). Each command must find, make and name the files, and print
the names as they are, in UTF-8.

    check_xdwdoc_names.py XDWDOC

Exits 0 when every case holds, 1 with a list of what differed.
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from stack import winpath  # noqa: E402

# Each locale with its name as `locale -a` lists it: Wine falls back to code page 1252
# silently when a locale is not generated, and the case would then prove nothing.
LOCALES = [("C.UTF-8", "c.utf8"), ("ja_JP.UTF-8", "ja_jp.utf8")]

FOLDER = "会議資料"
DOCUMENT = "plan-A3分割.xdw"


def wine(locale, *arguments):
    return subprocess.run(["wine", *arguments], capture_output=True, timeout=120,
                          env=dict(os.environ, LC_ALL=locale))


def check_locale(xdwdoc, locale, listed_as, top):
    faults = []

    def expect(what, condition, seen):
        if not condition:
            faults.append(f"{locale}: {what}; saw {seen!r}")

    generated = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
    expect("the locale is generated (scripts/setup.sh makes it)",
           listed_as in generated.lower().replace("-", "").split(), generated.split())

    folder = os.path.join(top, locale, FOLDER)
    os.makedirs(folder)
    doc = os.path.join(folder, DOCUMENT)
    doc_win = winpath(doc)

    made = wine(locale, xdwdoc, "new", doc_win, "A3L@100", "A4P@100")
    expect("new makes the document", made.returncode == 0 and os.path.isfile(doc),
           made.stderr.decode(errors="replace"))
    expect("new leaves only the document", os.listdir(folder) == [DOCUMENT], os.listdir(folder))

    info = wine(locale, xdwdoc, "info", doc_win)
    expect("info names the document in UTF-8", info.returncode == 0 and
           info.stdout.startswith(f"{doc_win}: 2 pages\n".encode("utf-8")), info.stdout + info.stderr)
    as_json = wine(locale, xdwdoc, "info", "--json", doc_win)
    try:
        pages = json.loads(as_json.stdout)["pages"]
    except ValueError:
        pages = []
    expect("info --json reads both pages", [p["width"] for p in pages] == [42000, 21000],
           as_json.stdout + as_json.stderr)

    one = os.path.join(folder, "1ページ目.png")
    rendered = wine(locale, xdwdoc, "render", doc_win, "1", winpath(one), "--dpi", "10")
    png = open(one, "rb").read(8) if os.path.isfile(one) else b""
    expect("render writes the page under its name",
           rendered.returncode == 0 and png == b"\x89PNG\r\n\x1a\n", rendered.stderr.decode(errors="replace"))
    pages_folder = os.path.join(folder, "全ページ")
    every = wine(locale, xdwdoc, "render", doc_win, "all", winpath(pages_folder), "--dpi", "10")
    listed = sorted(os.listdir(pages_folder)) if os.path.isdir(pages_folder) else []
    expect("render all writes every page into the folder", every.returncode == 0 and
           listed == ["page-001.png", "page-002.png"], (listed, every.stderr.decode(errors="replace")))

    missing = os.path.join(folder, "無い.xdw")
    failed = wine(locale, xdwdoc, "info", winpath(missing))
    expect("a missing document is named in the one error line", failed.returncode == 1 and
           failed.stderr == f"xdwdoc: cannot open {winpath(missing)}: file not found "
                            "(0x80070002)\n".encode("utf-8"), failed.stderr)
    return faults


def main():
    xdwdoc = sys.argv[1]
    faults = []
    with tempfile.TemporaryDirectory() as top:
        for locale, listed_as in LOCALES:
            faults += check_locale(xdwdoc, locale, listed_as, top)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"xdwdoc finds, makes and names Japanese names under {', '.join(l for l, _ in LOCALES)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

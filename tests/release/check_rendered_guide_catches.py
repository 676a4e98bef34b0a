#!/usr/bin/env python3
"""Checks that the browser check of the guide catches what it is there for: it is run on
a copy of the guide's HTML with one picture broken, one message taken out, a link to a
missing target and the title drawn in a web font, and must fail naming exactly those.
Then on the guide's HTML with a PDF printed as the browser prints it by itself (its user
agent as the creator, its library as the producer, no author, no bookmarks) from a copy whose section 3 heading is
forced to end a page, and must name those faults.

    check_rendered_guide_catches.py --root ROOT --guide GUIDE.md --html HTML --pdf PDF --out DIR
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "release"))
import guide as guide_maker  # noqa: E402

MESSAGE = "処理に失敗しました。"
SECTION = "3. 分割方法"


def broken_copy(html, out):
    with open(html, encoding="utf-8") as f:
        page = f.read()
    page, pictures = re.subn(r'<img src="data:[^"]*"', '<img src="data:image/png;base64,AAAA"',
                             page, count=1)
    page, messages = re.subn(f"(?<=>){re.escape(MESSAGE)}(?=<)", "", page)
    font = subprocess.run(["fc-match", "--format=%{file}", "IPAGothic"], check=True,
                          capture_output=True, text=True).stdout
    page, heads = re.subn("</head>", '<style>@font-face { font-family: "Web font"; src: url('
                          f'"file://{font}"); }} header h1.title {{ font-family: "Web font"; }}'
                          '</style></head>', page, count=1)
    page, bodies = re.subn("</body>", '<p><a href="#nowhere">nowhere</a></p></body>', page, count=1)
    if (pictures, heads, bodies) != (1, 1, 1) or messages == 0:
        sys.exit(f"the guide's HTML no longer has what this test breaks: "
                 f"{pictures} pictures, {messages} messages, {heads} heads, {bodies} bodies")
    broken = os.path.join(out, "guide-ja-broken.html")
    with open(broken, "w", encoding="utf-8") as f:
        f.write(page)
    return broken


def faulty_pdf(html, out):
    """The guide printed by the browser alone, with the heading of SECTION (the third
    section's id, as guide.lua numbers them) followed by a forced page break."""
    with open(html, encoding="utf-8") as f:
        page = f.read()
    page, heads = re.subn("</head>", "<style>@media print { #section-3 { break-after: page "
                          "!important; } }</style></head>", page, count=1)
    if heads != 1 or 'id="section-3"' not in page:
        sys.exit("the guide's HTML no longer has the section this test breaks")
    broken = os.path.join(out, "guide-ja-heading-alone.html")
    with open(broken, "w", encoding="utf-8") as f:
        f.write(page)
    pdf = os.path.join(out, "guide-ja-as-printed.pdf")
    with tempfile.TemporaryDirectory() as profile:
        guide_maker.run([*guide_maker.chromium_command(profile), "--no-pdf-header-footer",
                         f"--print-to-pdf={pdf}", pathlib.Path(broken).as_uri()])
    return pdf


def check_catches(args, html, pdf, expected, prefixes, count):
    done = subprocess.run([sys.executable, os.path.join(HERE, "check_rendered_guide.py"),
                           "--root", args.root, "--guide", args.guide, "--html", html,
                           "--pdf", pdf, "--out", args.out],
                          capture_output=True, text=True)
    print(done.stdout + done.stderr)
    problems = [f"the check did not report /{e}/" for e in expected
                if not re.search(e, done.stdout, re.M)]
    reported = [line for line in done.stdout.splitlines() if line.startswith(prefixes)]
    if len(reported) != count:
        problems.append(f"the check reported {len(reported)} faults, not {count}")
    if done.returncode != 1:
        problems.append(f"the check exited with {done.returncode}, not 1")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--root", "--guide", "--html", "--pdf", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    broken = broken_copy(args.html, args.out)
    expected = [r"^the picture '[^']*' did not load$",
                r"^the link #nowhere has no target in the page$",
                r"^the text of header h1\.title is drawn in .*not all of them installed",
                rf"^the page lacks the text {re.escape(MESSAGE)}  \("]
    problems = check_catches(args, broken, args.pdf, expected,
                             ("the picture", "the link", "the text of", "the page", "the PDF"),
                             len(expected))
    sections = len(re.findall(r"^## ", open(args.guide, encoding="utf-8").read(), re.M))
    expected = [r"^the PDF's author is None, not 'Twinleaf'$",
                r"^the PDF's creator '.*' names a browser or a maker",
                r"^the PDF's producer '.*' names a browser or a maker",
                rf"^the PDF has no bookmark for {re.escape(SECTION)}$",
                rf"^page \d+ ends with the heading {re.escape(SECTION)}$",
                rf"^images/split-method\.png is on page \d+, its heading {re.escape(SECTION)} "
                r"on page \d+$"]
    # One fault each, and a missing bookmark for the title and for every section.
    problems += check_catches(args, args.html, faulty_pdf(args.html, args.out), expected,
                              ("the picture", "the link", "the text of", "the page", "the PDF",
                               "page ", "images/"), len(expected) - 1 + 1 + sections)
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks that the browser check of the guide catches what it is there for: it is run on
a copy of the guide's HTML with one picture broken, one message taken out, a link to a
missing target and the title drawn in a web font, and must fail naming exactly those.

    check_rendered_guide_catches.py --root ROOT --guide GUIDE.md --html HTML --pdf PDF --out DIR
"""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MESSAGE = "処理に失敗しました。"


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--root", "--guide", "--html", "--pdf", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    broken = broken_copy(args.html, args.out)
    done = subprocess.run([sys.executable, os.path.join(HERE, "check_rendered_guide.py"),
                           "--root", args.root, "--guide", args.guide, "--html", broken,
                           "--pdf", args.pdf, "--out", args.out],
                          capture_output=True, text=True)
    print(done.stdout + done.stderr)
    expected = [r"^the picture '[^']*' did not load$",
                r"^the link #nowhere has no target in the page$",
                r"^the text of header h1\.title is drawn in .*not all of them installed",
                rf"^the page lacks the text {re.escape(MESSAGE)}  \("]
    problems = [f"the check did not report /{e}/" for e in expected
                if not re.search(e, done.stdout, re.M)]
    reported = [line for line in done.stdout.splitlines()
                if line.startswith(("the picture", "the link", "the text of", "the page", "the PDF"))]
    if len(reported) != len(expected):
        problems.append(f"the check reported {len(reported)} faults, not {len(expected)}")
    if done.returncode != 1:
        problems.append(f"the check exited with {done.returncode}, not 1")
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()

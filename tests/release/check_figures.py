#!/usr/bin/env python3
"""Checks the figures and statements of the READMEs against what the tools print and
what the build does.

    check_figures.py ROOT [DOC...]

DOC are Markdown files relative to ROOT (default README.md and release/README.md). Every
time or size a DOC states (26 s, 4 min 12 s, 610 MB, 3 bytes) must be one of:
- a figure of a recorded run: the paragraph names the summary a tool wrote of that run,
  `docs/figures/NAME.txt` (scripts/build.sh writes them), and the figure stands in it;
- an example with its date: the paragraph says "for example" and gives a date
  (YYYY-MM-DD);
- a setting of the scripts, one of SETTINGS, found in the file that sets it.
A summary must say which tool wrote it, when, on which commit and on how many cores.

And the statements:
- what the demo builds: the sentence that says so names every target the demo's target
  (`twinleaf_demo` in CMakeLists.txt) builds, and the test kit when one of them links a
  library of tests/support;
- the halves of an A3 page: a DOC that names the left and right halves names the top and
  bottom ones too (a portrait A3 page gives those).
Exits 0 when all hold, 1 with what is wrong otherwise.
"""

import os
import re
import sys

DOCS = ["README.md", "release/README.md"]
FIGURE = re.compile(r"(?<![\w.-])(\d+(?:\.\d+)?(?:\s*[–-]\s*\d+(?:\.\d+)?)?"
                    r"(?:\s+min(?:\s+\d+\s+s)?|\s*(?:ms|s|MB|MiB|GB|GiB|KB|KiB|kB|bytes)))\b")
SUMMARY = re.compile(r"docs/figures/[\w.-]+\.txt")
SUMMARY_HEAD = re.compile(r"^[\w.-]+\.sh, \d{4}-\d\d-\d\d \d\d:\d\d UTC, commit \w+, \d+ of \d+ cores")
DATE = re.compile(r"\b\d{4}-\d\d-\d\d\b")
# Figures that are settings, not measurements: (the text of the figure, the file that
# sets it, what that file says).
SETTINGS = [
    ("2 MB", "scripts/build.sh", r"size=\$\{3:-2m\}"),
]
# The words that name each target of the demo's build.
DEMO_TARGETS = {"Twinleaf": "plug-in", "xdwapi": "XDWAPI.dll", "desk": "desk.exe",
                "xdwdoc": "xdwdoc.exe"}
TEST_KIT = "test kit"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def paragraphs(text):
    """(first line number, text, quoted) of each block between blank lines, joined into one
    line; quoted for an indented block, which quotes what the paragraph before names."""
    found, start, lines, indented = [], None, [], True
    for number, line in enumerate(text.split("\n") + [""], 1):
        if line.strip():
            start = start or number
            lines.append(line.strip())
            indented &= line.startswith("    ")
        elif lines:
            found.append((start, " ".join(lines), indented))
            start, lines, indented = None, [], True
    return found


def same_figure(figure, text):
    """True when the figure stands in the text, spaces aside."""
    squeeze = lambda s: re.sub(r"\s+", " ", s)
    return re.search(r"(?<![\d.])" + re.escape(squeeze(figure)) + r"\b", squeeze(text)) is not None


def check_figures(root, doc):
    problems = []
    summaries = {}
    for line, text, quoted in paragraphs(read(os.path.join(root, doc))):
        if not quoted:
            summaries = {}
        for name in SUMMARY.findall(text):
            path = os.path.join(root, name)
            if not os.path.exists(path):
                problems.append(f"{doc}:{line}: names {name}, which is not there")
                continue
            summaries[name] = read(path)
            if not SUMMARY_HEAD.match(summaries[name]):
                problems.append(f"{name}: not a summary a tool wrote (its first line names "
                                "no tool, date, commit and cores)")
        example = "for example" in text.lower() and DATE.search(text)
        for m in FIGURE.finditer(text):
            figure = m.group(1)
            if any(same_figure(figure, s) for s in summaries.values()) or example:
                continue
            setting = [s for s in SETTINGS if same_figure(s[0], figure)]
            if setting and re.search(setting[0][2], read(os.path.join(root, setting[0][1]))):
                continue
            where = (f"stands in none of {', '.join(summaries)}" if summaries else
                     "has no docs/figures summary named in its paragraph")
            problems.append(f"{doc}:{line}: the figure \"{figure}\" {where} and is not "
                            "marked as an example with its date")
    return problems


def demo_builds(root):
    """The words the sentence on the demo's build must hold."""
    top = read(os.path.join(root, "CMakeLists.txt"))
    m = re.search(r"add_dependencies\(twinleaf_demo ([^)]*)\)", top)
    targets = m.group(1).split() if m else []
    words = [DEMO_TARGETS.get(t, t) for t in targets]
    support = os.path.join(root, "tests/support/CMakeLists.txt")
    kit = set(re.findall(r"add_library\((\w+)", read(support)))
    for base, _, files in os.walk(os.path.join(root, "standins")):
        if "CMakeLists.txt" not in files:
            continue
        for target, libraries in re.findall(r"target_link_libraries\((\w+)([^)]*)\)",
                                            read(os.path.join(base, "CMakeLists.txt"))):
            if target in targets and kit & set(libraries.split()):
                words.append(TEST_KIT)
    return sorted(set(words))


def check_statements(root, doc):
    problems = []
    text = read(os.path.join(root, doc))
    flat = re.sub(r"\s+", " ", text)
    for sentence in re.findall(r"The demo builds.*?\.(?=\s|$)", flat):
        missing = [w for w in demo_builds(root) if w not in sentence]
        if missing:
            problems.append(f"{doc}: \"{sentence}\" leaves out what the demo builds as well: "
                            + ", ".join(missing))
    if "left and right halves" in flat and "top and bottom" not in flat:
        problems.append(f"{doc}: names the left and right halves of an A3 page, not the top "
                        "and bottom ones of a portrait page")
    return problems


def main():
    root, docs = sys.argv[1], sys.argv[2:] or DOCS
    problems = []
    for doc in docs:
        problems += check_figures(root, doc) + check_statements(root, doc)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"every figure of {', '.join(docs)} is a recorded run's, an example or a setting, "
          "and the statements hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Reads the includes of the tree and checks the fence between what ships and what
does not: no folder of the product includes a header of a stand-in, a test or a tool,
and the stand-ins include nothing of the product but its contract with the document API,
the owners header, and (the desk host alone) the product's texts and resource identifiers,
which it finds the product's windows by instead of typing them again.

    check_includes.py SOURCE          -- checks; exits 1 with the offending includes
    check_includes.py SOURCE --draw   -- prints the drawing of the folders (who includes whom)
"""

import os
import re
import subprocess
import sys

PRODUCT = ["plugin", "check", "ui", "split", "resources", "toolkit", "contract"]
CONTRACT = "contract"
# The product's headers a stand-in may include besides the contract, by stand-in folder
# ("standins" for every one of them).
STANDIN_MAY_INCLUDE = {
    "standins": {"toolkit/include/Owners.h"},
    "standins/desk": {"resources/Texts.h", "resources/resource.h"},
}
SOURCES = (".c", ".cpp", ".h", ".rc", ".rc.in")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def folder_of(path):
    parts = path.split("/")
    if parts[0] == "standins" and len(parts) > 2:
        return "/".join(parts[:2])
    return parts[0] if len(parts) > 1 else "."


def tree_files(source):
    """The tree's files, as git knows them (build folders left out), or every file of a
    folder that is no checkout of its own."""
    if os.path.exists(os.path.join(source, ".git")):
        listed = subprocess.run(
            ["git", "-C", source, "ls-files", "--cached", "--others", "--exclude-standard"],
            stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    else:
        listed = [os.path.relpath(os.path.join(d, f), source).replace(os.sep, "/")
                  for d, _, names in os.walk(source) for f in names]
    return [p for p in listed if p.endswith(SOURCES) and os.path.isfile(os.path.join(source, p))]


def edges(source):
    """(including folder, included folder) -> [(file, include, header)], for headers of
    the tree."""
    files = tree_files(source)
    headers = {}
    for path in files:
        if path.endswith(".h"):
            headers.setdefault(os.path.basename(path), []).append(path)
    found = {}
    for path in files:
        with open(os.path.join(source, path), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                candidates = headers.get(os.path.basename(name), [])
                # The includer's own folder first, as the compiler looks there first.
                own = [c for c in candidates if folder_of(c) == folder_of(path)]
                for header in own or candidates:
                    pair = (folder_of(path), folder_of(header))
                    if pair[0] != pair[1]:
                        found.setdefault(pair, []).append((path, name, header))
    return found


def standin_may_include(standin, header):
    return header in STANDIN_MAY_INCLUDE["standins"] | STANDIN_MAY_INCLUDE.get(standin, set())


def problems(found):
    out = []
    for (frm, to), uses in sorted(found.items()):
        if frm in PRODUCT and to not in PRODUCT:
            bad = f"{frm}/ (shipped) includes {to}/"
        elif frm.startswith("standins/") and to in PRODUCT and to != CONTRACT:
            bad = f"{frm}/ (a stand-in) includes the product's {to}/"
            uses = [use for use in uses if not standin_may_include(frm, use[2])]
        else:
            continue
        out.extend(f"{bad}: {path} includes {name}" for path, name, _ in uses)
    return out


def draw(found):
    order = PRODUCT + sorted({f for pair in found for f in pair} - set(PRODUCT))
    lines = []
    for frm in order:
        targets = sorted({to for (f, to) in found if f == frm}, key=order.index)
        if targets:
            lines.append(f"{frm + '/':18} -> " + "  ".join(t + "/" for t in targets))
    return "\n".join(lines)


def main(argv):
    if not argv:
        sys.exit(__doc__)
    found = edges(argv[0])
    if argv[1:] == ["--draw"]:
        print(draw(found))
        return 0
    bad = problems(found)
    for line in bad:
        print(line)
    if not bad:
        print("no product folder includes a header of standins/, tests/ or a tool; the "
              "stand-ins include of the product only the contract, the owners header and "
              "(the desk host) the texts and resource identifiers")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

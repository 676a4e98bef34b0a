#!/usr/bin/env python3
"""Checks the plug-in DLL's export and import tables as `objdump -p` shows them.

    check_binary.py OBJDUMP DLL exports   -- exactly the fourteen exports, names and ordinals
    check_binary.py OBJDUMP DLL imports   -- XDWAPI.dll's close call taken by ordinal 23 only

Exits 0 when the table is as expected, 1 with a list of differences otherwise.
"""

import os
import re
import subprocess
import sys

EXPORTS = [
    "_PLG_CanFinalize@4",
    "_PLG_CanSetProfile@4",
    "_PLG_EnumerateCommands@12",
    "_PLG_Executable@8",
    "_PLG_ExecuteCommand@4",
    "_PLG_Finalize@4",
    "_PLG_GetCommandIcon@8",
    "_PLG_GetNewClone@8",
    "_PLG_Initialize@4",
    "_PLG_IsCloningCommand@4",
    "_PLG_IsParallel@4",
    "_PLG_ReleaseClone@4",
    "_PLG_RequireFiles@4",
    "_PLG_SetProfile@4",
]
EXPECTED_EXPORTS = {name: ordinal for ordinal, name in enumerate(EXPORTS, start=1)}

DOCUMENT_API = "xdwapi.dll"
CLOSE_CALL = "XDW_CloseDocumentHandle"
CLOSE_ORDINAL = 23


def sections(text):
    """Splits objdump's output into blocks separated by blank lines."""
    return [block.splitlines() for block in re.split(r"\n\s*\n", text)]


def exports(text):
    """(ordinal -> name) for named exports, and the number of export addresses."""
    base = None
    addresses = 0
    names = {}
    for block in sections(text):
        head = block[0].strip() if block else ""
        m = re.match(r"Export Address Table -- Ordinal Base (\d+)", head)
        if m:
            base = int(m.group(1))
            addresses = sum(1 for line in block[1:] if re.match(r"\s*\[\s*\d+\]", line))
        if head.startswith("[Ordinal/Name Pointer] Table"):
            for line in block[1:]:
                m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
                if m:
                    names[int(m.group(1))] = m.group(2)
    if base is None:
        return {}, 0
    return {index + base: name for index, name in names.items()}, addresses


def check_exports(text):
    found, addresses = exports(text)
    problems = []
    by_name = {name: ordinal for ordinal, name in found.items()}
    for name, ordinal in EXPECTED_EXPORTS.items():
        if name not in by_name:
            problems.append(f"missing export {name}")
        elif by_name[name] != ordinal:
            problems.append(f"{name} at ordinal {by_name[name]}, expected {ordinal}")
    for name in by_name:
        if name not in EXPECTED_EXPORTS:
            problems.append(f"unexpected export {name}")
    if addresses != len(EXPECTED_EXPORTS):
        problems.append(f"{addresses} export addresses, expected {len(EXPECTED_EXPORTS)}")
    return problems


def imports(text):
    """(dll name lower-case -> list of (ordinal or None, member name or None))."""
    tables = {}
    current = None
    for line in text.splitlines():
        m = re.match(r"\s*DLL Name:\s*(\S+)", line)
        if m:
            current = tables.setdefault(m.group(1).lower(), [])
            continue
        if current is None:
            continue
        if not line.strip():
            current = None
            continue
        m = re.match(r"\s*([0-9a-fA-F]+)\s+(\d+)\s+(\S+)", line)
        if not m:
            continue
        by_ordinal = int(m.group(1), 16) & 0x80000000 != 0
        member = None if m.group(3) == "<none>" else m.group(3)
        current.append((int(m.group(2)) if by_ordinal else None, member))
    return tables


def check_imports(text):
    table = imports(text).get(DOCUMENT_API)
    if table is None:
        return [f"no imports from {DOCUMENT_API}"]
    problems = []
    if (CLOSE_ORDINAL, None) not in table:
        problems.append(f"{CLOSE_CALL} is not imported by ordinal {CLOSE_ORDINAL}")
    for ordinal, member in table:
        if member is not None and member.split("@")[0] == CLOSE_CALL:
            problems.append(f"{CLOSE_CALL} is also imported by name")
        if ordinal is not None and ordinal != CLOSE_ORDINAL:
            problems.append(f"unexpected import by ordinal {ordinal}")
    return problems


def main():
    objdump, dll, what = sys.argv[1:4]
    # The table headings are read in English: objdump translates them for other locales.
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C")).stdout
    problems = check_exports(text) if what == "exports" else check_imports(text)
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print(f"{what} of {dll}: as expected")


if __name__ == "__main__":
    main()

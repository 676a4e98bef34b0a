#!/usr/bin/env python3
"""Checks a release package as a user or an administrator gets it.

    check_package.py --objdump OBJDUMP --guide GUIDE [--source DIR] [--build DIR] [--signed]
                     ZIP VERSION

The zip holds exactly Twinleaf-VERSION/ (each folder an entry of mode 0755, each file
one of mode 0644, so they unpack so on Linux) with the DLL, the guide (the same bytes as GUIDE)
with every picture it shows, its HTML and PDF (the PDF dated as the entries are), the list
of changes (its newest entry the package's version), Twinleaf's licence, the run-time's
licence texts and SHA256SUMS, which lists every other entry with its right sum; every
entry has one date. Beside the zip, ZIP.sha256 holds the zip's own sum. twinleaf-check.exe is stripped, undated, signed exactly when --signed is given, and
imports Windows' own libraries alone. The DLL is stripped, has no link time stamp and no source or build
folder in it (when those are given), carries a signature exactly when --signed is given,
and passes the export, import, resource and Windows version checks of check_binary.py.

Exits 0 when the package is as expected, 1 with a list of differences otherwise.
"""

import argparse
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugin"))
import check_binary  # noqa: E402

# The licence texts and a phrase each must hold.
LICENCES = {
    "licences/Twinleaf.txt": "Permission is hereby granted",
    "licences/GCC-runtime.txt": "GCC RUNTIME LIBRARY EXCEPTION",
    "licences/GPL-3.txt": "GNU GENERAL PUBLIC LICENSE",
    "licences/winpthreads.txt": "mingw-w64-libraries/winpthreads",
    "licences/mingw-w64-runtime.txt": "Redistributions in binary form must reproduce",
}


def coff_header(image):
    """(time stamp, symbol count) of a PE image."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    stamp, _, symbols = struct.unpack_from("<III", image, pe + 8)
    return stamp, symbols


def certificate_table_size(image):
    """The size of a PE32 image's certificate table (its Authenticode signature), 0 when
    it has none."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    directories = pe + 24 + 96
    return struct.unpack_from("<II", image, directories + 4 * 8)[1]


def pdf_dates(pdf):
    """The creation and modification dates of a PDF, as zip entries hold dates: to the
    second, rounded down to an even one."""
    return [tuple(int(d[i:i + n]) for i, n in ((0, 4), (4, 2), (6, 2), (8, 2), (10, 2)))
            + (int(d[12:14]) // 2 * 2,)
            for d in re.findall(rb"/(?:CreationDate|ModDate) \(D:(\d{14})", pdf)]


def check_image(what, image, folders, signed):
    """A program of the package: stripped, undated, without the tree's folders in it, and
    signed exactly when `signed` says."""
    problems = []
    stamp, symbols = coff_header(image)
    if stamp != 0:
        problems.append(f"{what} carries the time stamp {stamp:#x}")
    if symbols:
        problems.append(f"{what} is not stripped: {symbols} symbols")
    if bool(certificate_table_size(image)) != signed:
        problems.append(f"{what} is not signed" if signed else f"{what} carries a signature")
    for folder in folders:
        if folder.encode() in image:
            problems.append(f"{what} holds the folder {folder}")
    return problems


def check_dll(image, version, objdump, folders, signed):
    problems = check_image("DLL", image, folders, signed)
    with tempfile.TemporaryDirectory() as work:
        dll = os.path.join(work, "Twinleaf.dll")
        with open(dll, "wb") as f:
            f.write(image)
        for what, argument in (("exports", None), ("imports", None), ("version", version),
                               ("windows", None)):
            found, _ = check_binary.check(objdump, dll, what, argument)
            problems += [f"DLL {what}: {p}" for p in found]
    return problems


# What the administrator's check may import: Windows' own libraries, never the document
# API's, so it runs on a PC whatever is installed there.
CHECK_IMPORTS = {"advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
                 "shell32.dll", "user32.dll", "version.dll", "wintrust.dll"}


def check_program(image, objdump, folders, signed):
    """twinleaf-check.exe: as the DLL, and importing Windows' own libraries alone."""
    problems = check_image("twinleaf-check.exe", image, folders, signed)
    with tempfile.TemporaryDirectory() as work:
        exe = os.path.join(work, "twinleaf-check.exe")
        with open(exe, "wb") as f:
            f.write(image)
        dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True,
                              text=True).stdout
    imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    if not imports:
        problems.append("twinleaf-check.exe imports nothing")
    for name in sorted(imports - CHECK_IMPORTS):
        problems.append(f"twinleaf-check.exe imports {name}")
    return problems


def unix_mode(info):
    return info.external_attr >> 16 if info.create_system == 3 else None


def check_modes(infos, top):
    """Each file 0644 and each folder 0755, with an entry for every folder that holds one."""
    problems = []
    folders = {info.filename for info in infos if info.is_dir()}
    for info in infos:
        expected = 0o040755 if info.is_dir() else 0o100644
        mode = unix_mode(info)
        if mode != expected:
            shown = "no Unix mode" if mode is None else f"mode {mode:o}"
            problems.append(f"{info.filename} carries {shown}, not {expected:o}")
        parent = info.filename.rstrip("/").rpartition("/")[0] + "/"
        if info.filename != top and parent not in folders:
            problems.append(f"{info.filename} lies in {parent}, which has no entry")
    return problems


def check_changes(text, version):
    """The list of changes is UTF-8 and its newest entry, the first version heading, is the
    package's own: an update without its entry fails."""
    try:
        lines = text.decode("utf-8").splitlines()
    except UnicodeDecodeError:
        return ["CHANGES.txt is not UTF-8"]
    headings = [line for line in lines if re.fullmatch(r"\d+\.\d+\.\d+", line.strip())]
    if not headings:
        return ["CHANGES.txt has no version heading"]
    if headings[0].strip() != version:
        return [f"CHANGES.txt's newest entry is {headings[0].strip()}, not {version}"]
    return []


def check_zip_sum(zip_path):
    """ZIP.sha256 beside the zip names the zip and holds its SHA-256."""
    sum_path = zip_path + ".sha256"
    try:
        with open(sum_path, encoding="ascii") as f:
            line = f.read()
    except OSError:
        return [f"no {os.path.basename(sum_path)} beside the zip"]
    with open(zip_path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if line != f"{digest}  {os.path.basename(zip_path)}\n":
        return [f"{os.path.basename(sum_path)} does not hold the zip's sum and name"]
    return []


def check_package(archive, version, guide_path, objdump, folders, signed):
    top = f"Twinleaf-{version}/"
    infos = archive.infolist()
    names = [info.filename for info in infos]
    problems = check_modes(infos, top)
    if names != sorted(names):
        problems.append("entries are not in sorted order")
    if len({info.date_time for info in infos}) != 1:
        problems.append("entries carry different dates")
    outside = [n for n in names if not n.startswith(top)]
    if outside:
        problems.append(f"entries outside {top}: {outside}")
    entries = {info.filename[len(top):]: archive.read(info) for info in infos
               if info.filename.startswith(top) and not info.is_dir()}

    with open(guide_path, "rb") as f:
        guide = f.read()
    pictures = re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)", guide.decode("utf-8"))
    expected = {"Twinleaf.dll", "twinleaf-check.exe", "guide-ja.md", "guide-ja.html", "guide-ja.pdf", "CHANGES.txt",
                "SHA256SUMS", *LICENCES, *pictures}
    for name in sorted(expected - entries.keys()):
        problems.append(f"missing {name}")
    for name in sorted(entries.keys() - expected):
        problems.append(f"unexpected {name}")
    if entries.get("guide-ja.md", guide) != guide:
        problems.append(f"guide-ja.md differs from {guide_path}")
    if "guide-ja.pdf" in entries and infos:
        dates = pdf_dates(entries["guide-ja.pdf"])
        if len(dates) != 2 or set(dates) != {infos[0].date_time}:
            problems.append(f"guide-ja.pdf is dated {dates}, not {infos[0].date_time} as the "
                            "entries are")
    if "CHANGES.txt" in entries:
        problems += check_changes(entries["CHANGES.txt"], version)
    for name, phrase in LICENCES.items():
        if name in entries and phrase not in entries[name].decode("utf-8"):
            problems.append(f"{name} lacks '{phrase}'")

    listed = {}
    for line in entries.get("SHA256SUMS", b"").decode("ascii").splitlines():
        digest, name = line.split("  ", 1)
        listed[name] = digest
    for name in sorted(entries.keys() - {"SHA256SUMS"}):
        digest = hashlib.sha256(entries[name]).hexdigest()
        if listed.pop(name, None) != digest:
            problems.append(f"SHA256SUMS lacks or has a wrong sum for {name}")
    for name in sorted(listed):
        problems.append(f"SHA256SUMS lists {name}, which the package lacks")

    if "Twinleaf.dll" in entries:
        problems += check_dll(entries["Twinleaf.dll"], version, objdump, folders, signed)
    if "twinleaf-check.exe" in entries:
        problems += check_program(entries["twinleaf-check.exe"], objdump, folders, signed)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--guide", required=True)
    parser.add_argument("--source")
    parser.add_argument("--build")
    parser.add_argument("--signed", action="store_true")
    parser.add_argument("zip")
    parser.add_argument("version")
    args = parser.parse_args()
    folders = [os.path.abspath(f) for f in (args.source, args.build) if f]
    with zipfile.ZipFile(args.zip) as archive:
        problems = check_package(archive, args.version, args.guide, args.objdump, folders,
                                 args.signed)
    problems += check_zip_sum(args.zip)
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print(f"{args.zip}: as expected")
    with zipfile.ZipFile(args.zip) as archive:
        for info in archive.infolist():
            print(f"  {info.file_size:>8}  {info.filename}")


if __name__ == "__main__":
    main()

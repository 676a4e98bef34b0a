#!/usr/bin/env python3
"""Makes the release package: a zip holding, under Twinleaf-<version>/, the stripped
plug-in and the administrator's check twinleaf-check.exe, the user guide (its Markdown source with the pictures it shows, and the HTML and
PDF made of it), the list of changes, Twinleaf's own licence and the licence texts of the
run-time libraries linked into the DLL, and SHA256SUMS over all of them; beside the zip,
ZIP.sha256 holds the zip's own SHA-256, as sha256sum writes it.

    package.py --version V --strip STRIP --dll DLL --check EXE --guide GUIDE --html HTML --pdf PDF
               [--changes CHANGES] [--licence LICENCE] --time EPOCH --out ZIP

The same inputs give the same bytes: entries sorted by name, every entry dated EPOCH,
fixed attributes and compression. The licence texts are taken from Debian's packages of
the cross tool chain, so they match the libraries the DLL was linked with.
"""

import argparse
import datetime
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile


# Each licence file of the package: its name, the Debian package whose copyright file
# holds the text, what of it is linked into the DLL, and how to take the text.
LICENCES = [
    ("licences/GCC-runtime.txt", "gcc-mingw-w64-i686-posix",
     "libgcc, libgcc_eh and libstdc++ (the C++ run-time)", "gcc"),
    ("licences/winpthreads.txt", "mingw-w64-i686-dev",
     "libwinpthread (the threads under the C++ run-time)",
     ["mingw-w64-libraries/winpthreads/*",
      "mingw-w64-libraries/winpthreads/include/pthread.h"]),
    ("licences/mingw-w64-runtime.txt", "mingw-w64-i686-dev",
     "the DLL start-up code and C run-time support (libmingw32, libmingwex, libmsvcrt)",
     ["*", "mingw-w64-crt/gdtoa/*"]),
]

# The pieces of GCC's copyright file that apply to its run-time libraries: the notice,
# which libraries carry the exception, and the exception itself.
GCC_PIECES = [
    ("GCC is Copyright", "The libbacktrace library"),
    ("GCC RUNTIME LIBRARY EXCEPTION", "libquadmath/"),
]


def fail(message):
    sys.exit(f"package: {message}")


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as error:
        fail(f"cannot read {path}: {error.strerror}")


def installed_path(package, suffix):
    """The path, among those the installed Debian package `package` lists, that ends in
    `suffix`."""
    listed = subprocess.run(["dpkg-query", "-L", package], check=True, capture_output=True,
                            text=True).stdout.splitlines()
    for path in listed:
        if path.endswith(suffix):
            return path
    fail(f"the package {package} has no file ending in {suffix}")


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          capture_output=True, text=True).stdout


def gcc_text(copyright_text, path):
    pieces = []
    for start, end in GCC_PIECES:
        begin = copyright_text.find(start)
        stop = copyright_text.find(end, begin)
        if begin < 0 or stop < 0:
            fail(f"{path} no longer holds the text from '{start}' to '{end}'")
        pieces.append(copyright_text[begin:stop].strip())
    pieces.append("The GNU General Public License, version 3, is in GPL-3.txt.")
    return "\n\n".join(pieces)


def dep5_paragraphs(text):
    """Paragraphs of a machine-readable copyright file: [{field: value}], where a
    continued value keeps its lines, with the leading space and the '.' of blank lines
    taken off."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text):
        fields = {}
        name = None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                line = line.strip()
                fields[name] += "\n" + ("" if line == "." else line)
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        if fields:
            paragraphs.append(fields)
    return paragraphs


def dep5_text(copyright_text, path, patterns):
    paragraphs = dep5_paragraphs(copyright_text)
    standalone = {p["License"].split("\n", 1)[0]: p["License"] for p in paragraphs
                  if "License" in p and "Files" not in p and "\n" in p["License"]}
    pieces = []
    for pattern in patterns:
        chosen = [p for p in paragraphs if pattern in p.get("Files", "").split()]
        if not chosen:
            fail(f"{path} has no paragraph for the files {pattern}")
        for p in chosen:
            licence = p["License"]
            if "\n" not in licence:
                if licence not in standalone:
                    fail(f"{path} has no text for the licence {licence}")
                licence = standalone[licence]
            name, body = licence.split("\n", 1)
            files = " ".join(p["Files"].split())
            copyright_lines = "\n".join(line.strip() for line in p["Copyright"].splitlines())
            pieces.append(f"Files: {files}\nCopyright: {copyright_lines}\nLicence: {name}\n\n"
                          f"{body.strip()}")
    return "\n\n\n".join(pieces)


def licence_files(own_licence):
    """{name in the package: text}: Twinleaf's own licence, then the run-time's."""
    files = {"licences/Twinleaf.txt": read_text(own_licence),
             "licences/GPL-3.txt":
             read_text(installed_path("base-files", "/common-licenses/GPL-3"))}
    for name, package, covers, source in LICENCES:
        path = installed_path(package, f"/doc/{package}") + "/copyright"
        text = read_text(path)
        body = gcc_text(text, path) if source == "gcc" else dep5_text(text, path, source)
        head = (f"Twinleaf.dll contains, linked statically, {covers}.\n"
                f"Their licence follows, as Debian's package {package} "
                f"{package_version(package)} gives it ({path}).\n")
        files[name] = f"{head}\n\n{body}\n"
    return files


def guide_pictures(guide_path, guide_text):
    """{name in the package: path} of every picture the guide shows, by relative link."""
    folder = os.path.dirname(guide_path)
    pictures = {}
    for link in re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)", guide_text):
        if re.match(r"[a-z]+:|/", link) or ".." in link.split("/"):
            fail(f"the guide's picture {link} is not a file beside the guide")
        path = os.path.join(folder, link)
        if not os.path.isfile(path):
            fail(f"the guide shows {link}, which is not there")
        pictures[link] = path
    return pictures


def stripped(strip, dll):
    # strip writes the current time into the PE header unless SOURCE_DATE_EPOCH says
    # otherwise; 0 keeps the link's own (absent) time stamp.
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, os.path.basename(dll))
        subprocess.run([strip, "--strip-all", "-o", out, dll], check=True,
                       env=dict(os.environ, SOURCE_DATE_EPOCH="0"))
        with open(out, "rb") as f:
            return f.read()


def with_sums(entries):
    """The entries with SHA256SUMS, which lists every other entry with its SHA-256."""
    sums = "".join(f"{hashlib.sha256(entries[name]).hexdigest()}  {name}\n"
                   for name in sorted(entries) if name != "SHA256SUMS")
    return dict(entries, SHA256SUMS=sums.encode("ascii"))


# Unix modes of the entries, so that unzip on Linux makes files every user can read
# (rw-r--r--) and folders every user can enter (rwxr-xr-x); on Windows they are ignored.
FILE_MODE = 0o100644
FOLDER_MODE = 0o040755


def folders_of(top, names):
    """Every folder the entries lie in, the top one included, as zip names ending in /."""
    folders = {f"{top}/"}
    for name in names:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folders.add(f"{top}/{'/'.join(parts[:depth])}/")
    return folders


def write_zip(out, top, entries, epoch):
    date_time = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).timetuple()[:6]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    items = {f"{top}/{name}": data for name, data in entries.items()}
    items.update({folder: None for folder in folders_of(top, entries)})
    partial = out + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in sorted(items):
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.create_system = 3
            if items[name] is None:
                info.external_attr = FOLDER_MODE << 16 | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = FILE_MODE << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, items[name], compresslevel=9)
    os.replace(partial, out)
    write_zip_sum(out)


def write_zip_sum(zip_path):
    """ZIP.sha256 beside the zip: its SHA-256 and name, as `sha256sum -c` reads them, so an
    administrator can check the download itself before unpacking it."""
    with open(zip_path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(zip_path + ".sha256", "w", encoding="ascii", newline="\n") as f:
        f.write(f"{digest}  {os.path.basename(zip_path)}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--version", "--strip", "--dll", "--check", "--guide", "--html", "--pdf",
                   "--out"):
        parser.add_argument(option, required=True)
    # The tree's own, unless named.
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--changes", default=os.path.join(here, "CHANGES.txt"))
    parser.add_argument("--licence", default=os.path.join(here, "..", "LICENSE"))
    parser.add_argument("--time", type=int, required=True)
    args = parser.parse_args()

    with open(args.guide, "rb") as f:
        guide = f.read()
    entries = {"Twinleaf.dll": stripped(args.strip, args.dll),
               "twinleaf-check.exe": stripped(args.strip, args.check), "guide-ja.md": guide}
    for name, path in (("guide-ja.html", args.html), ("guide-ja.pdf", args.pdf),
                       ("CHANGES.txt", args.changes)):
        with open(path, "rb") as f:
            entries[name] = f.read()
    for name, path in guide_pictures(args.guide, guide.decode("utf-8")).items():
        with open(path, "rb") as f:
            entries[name] = f.read()
    for name, text in licence_files(args.licence).items():
        entries[name] = text.encode("utf-8")
    write_zip(args.out, f"Twinleaf-{args.version}", with_sums(entries), args.time)


if __name__ == "__main__":
    main()

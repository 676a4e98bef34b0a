#!/usr/bin/env python3
"""Checks that the user guide quotes every text the product can show, exactly.

    check_guide.py ROOT GUIDE

The texts are those of the product's one header of texts (resources/Texts.h) and the
dialog texts of its resource scripts (resources/*.rc): wide literals as written, narrow
literals of escaped bytes read as Shift-JIS (the fixed bytes of the narrow calls),
adjacent literals joined. A text that spans lines must appear line by line. A Japanese
literal anywhere else in the product's code is a text kept outside that header, and
fails the check too, so no text the product shows escapes it.

Exits 0 when the guide holds them all and no text stands elsewhere, 1 with the list of
what is wrong otherwise.
"""

import os
import re
import sys

TEXTS = "resources/Texts.h"
RESOURCES = "resources"
# The product's code, where no text of its own may stand outside the texts header.
CODE = ["split", "ui", "plugin", "check", "toolkit", "contract"]
SOURCES = (".cpp", ".h")

# A string literal with its prefix, or a comment, or a character literal (so that a
# quote inside one is not taken for the start of a string).
TOKEN = re.compile(r'(?P<string>(?P<prefix>L|u8|u|U)?"(?P<body>(?:\\.|[^"\\\n])*)")'
                   r"|(?P<comment>//[^\n]*|/\*.*?\*/)"
                   r"|'(?:\\.|[^'\\\n])*'", re.S)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0"}


def decode(prefix, body):
    """The text of one literal's body: wide literals as characters, narrow ones as
    bytes, Shift-JIS when they hold escaped bytes of 0x80 and above."""
    out = bytearray()
    escaped_high = False
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        m = re.match(r"x([0-9a-fA-F]+)|([0-7]{1,3})|(.)", body[i + 1:])
        i += 1 + len(m.group(0))
        if m.group(1) or m.group(2):
            value = int(m.group(1), 16) if m.group(1) else int(m.group(2), 8)
            if prefix:
                out += chr(value).encode("utf-8")
            else:
                out.append(value)
                escaped_high |= value >= 0x80
        else:
            out += ESCAPES.get(m.group(3), m.group(3)).encode("utf-8")
    return out.decode("cp932" if escaped_high else "utf-8")


def texts_of(source):
    """[(line number, text)] of the literals of one source, adjacent ones joined."""
    found = []
    pending = None
    end = 0
    for m in TOKEN.finditer(source):
        # Literals join across white space and comments, as the compiler joins them.
        if source[end:m.start()].strip():
            pending = _flush(found, pending)
        end = m.end()
        if m.group("comment"):
            continue
        if not m.group("string"):
            pending = _flush(found, pending)
            continue
        text = decode(m.group("prefix"), m.group("body"))
        if pending is not None:
            pending = (pending[0], pending[1] + text)
        else:
            pending = (source.count("\n", 0, m.start()) + 1, text)
    _flush(found, pending)
    return found


def _flush(found, pending):
    if pending is not None and re.search(r"[^\x00-\x7f]", pending[1]):
        found.append(pending)
    return None


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def add_texts(texts, root, path):
    for line, text in texts_of(read(path)):
        for part in text.split("\n"):
            if part.strip():
                texts.setdefault(part, f"{os.path.relpath(path, root)}:{line}")


def product_texts(root):
    """{text line: 'file:line'} of every Japanese text of the product."""
    texts = {}
    add_texts(texts, root, os.path.join(root, TEXTS))
    folder = os.path.join(root, RESOURCES)
    for name in sorted(os.listdir(folder)):
        if name.endswith(".rc"):
            add_texts(texts, root, os.path.join(folder, name))
    return texts


def stray_texts(root):
    """['file:line: text'] of the Japanese literals of the product's code."""
    stray = []
    for folder in CODE:
        for base, _, files in sorted(os.walk(os.path.join(root, folder))):
            for name in sorted(files):
                if name.endswith(SOURCES):
                    path = os.path.join(base, name)
                    stray.extend(f"{os.path.relpath(path, root)}:{line}: {text}"
                                 for line, text in texts_of(read(path)))
    return stray


def main():
    root, guide_path = sys.argv[1:3]
    guide = read(guide_path)
    texts = product_texts(root)
    missing = {text: where for text, where in texts.items() if text not in guide}
    for text, where in missing.items():
        print(f"missing from the guide: {text}  ({where})")
    stray = stray_texts(root)
    for where in stray:
        print(f"a text outside {TEXTS}: {where}")
    if missing or stray:
        sys.exit(1)
    print(f"{guide_path} quotes all {len(texts)} texts of the product")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Makes the guide that users open from its Markdown source: one self-contained HTML file
with its pictures (pandoc), and from it an A4 PDF with its fonts embedded and a bookmark
for every section (headless Chromium's printing). qpdf then sets the PDF's document
information (the guide's title, Twinleaf as author and creator, both dates EPOCH) and
makes its document id from its content, so the same source gives the same bytes.

    guide.py --guide GUIDE.md --time EPOCH --html OUT.html --pdf OUT.pdf

Chromium is `chromium` on PATH, or the program TWINLEAF_CHROMIUM names.
"""

import argparse
import datetime
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Without these Chromium tries, at every start, to reach services on the network.
CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--hide-scrollbars", "--mute-audio"]

# The PDF's author and creator. The printing browser would name itself, with its user
# agent, as the creator.
AUTHOR = "Twinleaf"
CREATOR = "Twinleaf guide-ja.html"
PRODUCER = "Twinleaf release/guide.py"


def fail(message):
    sys.exit(f"guide: {message}")


def run(command, **options):
    """Runs a tool and keeps its chatter; shows it only when the tool fails. A tool that
    hangs (a browser waiting for something that never comes) is stopped after a while."""
    try:
        done = subprocess.run(command, capture_output=True, timeout=300, **options)
    except subprocess.TimeoutExpired:
        fail(f"{os.path.basename(command[0])} did not finish within 300 s")
    if done.returncode != 0:
        sys.stderr.write(done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace"))
        fail(f"{os.path.basename(command[0])} failed (exit status {done.returncode})")
    return done


def chromium_command(profile):
    """The command line that starts headless Chromium with a new empty profile. Its
    sandbox cannot run as root, so only there it is turned off."""
    program = os.environ.get("TWINLEAF_CHROMIUM") or shutil.which("chromium")
    if not program:
        fail("Chromium is not installed (scripts/setup.sh installs it) and TWINLEAF_CHROMIUM is not set")
    command = [program, *CHROMIUM_FLAGS, f"--user-data-dir={profile}"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.append("--no-sandbox")
    return command


def make_html(guide, html, env):
    run(["pandoc", "--from=markdown+gfm_auto_identifiers+east_asian_line_breaks", "--to=html5", "--standalone",
         "--self-contained", "--shift-heading-level-by=-1", "--variable=lang:ja",
         f"--css={os.path.join(HERE, 'guide.css')}",
         f"--lua-filter={os.path.join(HERE, 'guide.lua')}",
         f"--resource-path={os.path.dirname(os.path.abspath(guide))}",
         f"--output={html}", guide], env=env)


def pdf_date(epoch):
    moment = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    return moment.strftime("D:%Y%m%d%H%M%S+00'00'").encode("ascii")


def guide_title(guide):
    """The guide's title: its first heading."""
    with open(guide, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# "):
                return line[2:].strip()
    fail(f"{guide} has no title heading")


def document_information(pdf, title, epoch):
    """qpdf's JSON that gives the PDF's document information the guide's title, author,
    creator, producer and dates; the printing's own producer names its maker's library."""
    trailer = run(["qpdf", "--show-object=trailer", pdf]).stdout.decode()
    found = re.search(r"/Info (\d+) (\d+) R", trailer)
    if not found:
        fail("the printed PDF has no document information")
    key = f"obj:{found.group(1)} {found.group(2)} R"
    shown = json.loads(run(["qpdf", "--json", "--json-key=qpdf",
                            f"--json-object={found.group(1)}", pdf]).stdout)
    header, objects = shown["qpdf"]
    info = dict(objects[key]["value"])
    date = "u:" + pdf_date(epoch).decode("ascii")
    info.update({"/Title": "u:" + title, "/Author": "u:" + AUTHOR, "/Creator": "u:" + CREATOR,
                 "/Producer": "u:" + PRODUCER,
                 "/CreationDate": date, "/ModDate": date})
    return {"qpdf": [header, {key: {"value": info}}]}


def renumber_targets(pdf):
    """Chromium names the targets of links after the ids of their page elements, which it
    numbers in the order it happens to meet them (a busy machine meets one more first).
    Numbered instead by their order, the names are the same in every print; they keep
    their length, so the file's byte offsets stay right."""
    with open(pdf, "rb") as f:
        data = f.read()
    target = re.compile(rb"\(node(\d{8})\)")
    rank = {n: i + 1 for i, n in enumerate(sorted({int(m) for m in target.findall(data)}))}
    with open(pdf, "wb") as f:
        f.write(target.sub(lambda m: b"(node%08d)" % rank[int(m.group(1))], data))


def make_pdf(guide, html, pdf, epoch, env):
    with tempfile.TemporaryDirectory() as work:
        printed = os.path.join(work, "printed.pdf")
        run([*chromium_command(os.path.join(work, "profile")), "--no-pdf-header-footer",
             "--generate-pdf-document-outline", f"--print-to-pdf={printed}",
             pathlib.Path(os.path.abspath(html)).as_uri()], env=env)
        renumber_targets(printed)
        update = os.path.join(work, "information.json")
        with open(update, "w", encoding="utf-8") as f:
            json.dump(document_information(printed, guide_title(guide), epoch), f,
                      ensure_ascii=False)
        run(["qpdf", f"--update-from-json={update}", "--deterministic-id", printed, pdf])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--guide", "--html", "--pdf"):
        parser.add_argument(option, required=True)
    parser.add_argument("--time", type=int, required=True)
    args = parser.parse_args()
    # One locale whatever the caller's: Chromium's layout of the page, and so the PDF's
    # bytes, follow the locale it starts in.
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
    env.update(SOURCE_DATE_EPOCH=str(args.time), LANG="C.UTF-8", LC_ALL="C.UTF-8")
    for out in (args.html, args.pdf):
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    make_html(args.guide, args.html, env)
    make_pdf(args.guide, args.html, args.pdf, args.time, env)


if __name__ == "__main__":
    main()

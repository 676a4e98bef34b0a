#!/usr/bin/env python3
"""Checks the guide's HTML in a real browser and its PDF as a printer gets it.

    check_rendered_guide.py --root ROOT --guide GUIDE.md --html HTML --pdf PDF --out DIR

The HTML is opened in headless Chromium, driven over its DevTools protocol: every picture
the Markdown shows is in the page and loaded (its natural width is not 0), every link
within the page has its target, the body's text is drawn in installed Japanese fonts (the
fonts Chromium used for it, not a fallback), and every text of the product (its fixed
part, up to a placeholder) is in the page. Screenshots of the first screen and of the
message table go to DIR. The PDF has A4 pages, every font embedded and a Japanese one
among them, holds the same texts, and its pages are drawn into DIR as pictures. Its
document information names the guide (title, author Twinleaf) and a creator that names no
browser or maker; it has a bookmark for every section (its contents list has no page
numbers, so the bookmarks are how a reader finds a section); no page ends with a heading,
and a picture that follows its heading's first paragraph is on the heading's page.

Exits 0 when all holds, 1 with the list of what does not.
"""

import argparse
import base64
import fcntl
import glob
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "release"))
import guide as guide_maker  # noqa: E402
import check_guide  # noqa: E402

SCREEN = {"width": 1280, "height": 900}
# A printf-style placeholder: the text after it is filled in at run time.
PLACEHOLDER = re.compile(r"%[-+ #0-9.]*[a-zA-Z]")


class Browser:
    """Headless Chromium driven over the DevTools protocol on a pipe (its file
    descriptors 3 and 4, JSON messages ended by a NUL byte), with one page of its own."""

    def __init__(self, profile):
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Above the numbers the child takes them at, so the moves cannot collide.
        ends = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (to_browser_r, from_browser_w)]
        for fd in (to_browser_r, from_browser_w):
            os.close(fd)

        def take_pipe_ends():
            os.dup2(ends[0], 3)
            os.dup2(ends[1], 4)

        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [*guide_maker.chromium_command(profile), "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=self.errors, stderr=self.errors,
            close_fds=False, preexec_fn=take_pipe_ends)
        for fd in ends:
            os.close(fd)
        self.writer = os.fdopen(to_browser_w, "wb")
        self.reader = os.fdopen(from_browser_r, "rb")
        self.next_id = 0
        self.events = []
        self.session = None
        # A page of its own: the one Chromium opens at its start may not be there yet.
        page = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=page,
                                 flatten=True)["sessionId"]

    def _receive(self):
        data = bytearray()
        while True:
            byte = self.reader.read(1)
            if not byte:
                self.errors.seek(0)
                raise RuntimeError("Chromium closed its pipe:\n"
                                   + self.errors.read().decode(errors="replace"))
            if byte == b"\0":
                return json.loads(data)
            data += byte

    def call(self, method, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if self.session:
            message["sessionId"] = self.session
        self.writer.write(json.dumps(message).encode() + b"\0")
        self.writer.flush()
        while True:
            answer = self._receive()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            if "method" in answer:
                self.events.append(answer)

    def wait_for(self, event):
        while True:
            for i, seen in enumerate(self.events):
                if seen["method"] == event:
                    return self.events.pop(i)
            self.events.append(self._receive())

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def screenshot(self, path, clip=None):
        params = {"format": "png"}
        if clip:
            params.update(clip={**clip, "scale": 1}, captureBeyondViewport=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("Page.captureScreenshot", **params)["data"]))

    def close(self):
        try:
            self.session = None
            self.call("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.writer.close()
        self.reader.close()
        self.errors.close()


def fixed_parts(root):
    """{fixed part of a text of the product: where it is}: each text up to its first
    placeholder."""
    parts = {}
    for text, where in check_guide.product_texts(root).items():
        part = PLACEHOLDER.split(text, 1)[0].strip()
        if part:
            parts.setdefault(part, where)
    return parts


def without_space(text):
    return re.sub(r"\s+", "", text)


def missing_texts(what, shown, parts):
    shown = without_space(shown)
    return [f"{what} lacks the text {part}  ({where})" for part, where in parts.items()
            if without_space(part) not in shown]


def japanese_fonts():
    """Family and PostScript names of the installed fonts that cover Japanese."""
    listed = subprocess.run(["fc-list", ":lang=ja", "--format=%{family}\n%{postscriptname}\n"],
                            check=True, capture_output=True, text=True).stdout
    return {name for line in listed.splitlines() for name in line.split(",") if name}


def check_page(browser, html, pictures, parts, fonts, out):
    problems = []
    for domain in ("Page", "Runtime", "DOM", "CSS"):
        browser.call(f"{domain}.enable")
    browser.call("Emulation.setDeviceMetricsOverride", deviceScaleFactor=1, mobile=False,
                 **SCREEN)
    browser.call("Page.navigate", url=pathlib.Path(os.path.abspath(html)).as_uri())
    browser.wait_for("Page.loadEventFired")
    browser.evaluate("document.fonts.ready.then(() => true)")

    images = browser.evaluate("Array.from(document.images, i => ({alt: i.alt, "
                              "loaded: i.complete, width: i.naturalWidth}))")
    if len(images) != len(pictures):
        problems.append(f"the page shows {len(images)} pictures, the guide {len(pictures)}")
    for image in images:
        if not image["loaded"] or image["width"] == 0:
            problems.append(f"the picture '{image['alt']}' did not load")
    for link in browser.evaluate("Array.from(document.querySelectorAll('a[href^=\"#\"]'), "
                                 "a => a.getAttribute('href')).filter(h => "
                                 "!document.getElementById(decodeURIComponent(h.slice(1))))"):
        problems.append(f"the link {link} has no target in the page")

    document = browser.call("DOM.getDocument", depth=-1)["root"]["nodeId"]
    for selector in ("header h1.title", "body > p", "table.messages td"):
        node = browser.call("DOM.querySelector", nodeId=document, selector=selector)["nodeId"]
        if not node:
            problems.append(f"the page has no {selector}")
            continue
        used = browser.call("CSS.getPlatformFontsForNode", nodeId=node)["fonts"]
        names = [f["familyName"] for f in used]
        if not used or any(f["isCustomFont"] or f["familyName"] not in fonts and
                           f["postScriptName"] not in fonts for f in used):
            problems.append(f"the text of {selector} is drawn in {names}, not all of them "
                            "installed Japanese fonts")
        print(f"{selector}: drawn in {', '.join(names)}")

    problems += missing_texts("the page", browser.evaluate("document.body.innerText"), parts)

    browser.screenshot(os.path.join(out, "guide-first-screen.png"))
    table = browser.evaluate("(() => { const r = document.querySelector('table.messages')"
                             ".getBoundingClientRect(); return {x: r.x + scrollX, "
                             "y: r.y + scrollY, width: r.width, height: r.height}; })()")
    browser.screenshot(os.path.join(out, "guide-message-table.png"), clip=table)
    return problems


def run_tool(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def check_pdf(pdf, parts, fonts, out):
    problems = []
    pages = int(re.search(r"^Pages:\s+(\d+)", run_tool("pdfinfo", pdf), re.M).group(1))
    sizes = re.findall(r"^Page\s+\d+ size:.*$", run_tool("pdfinfo", "-f", "1", "-l", str(pages), pdf),
                       re.M)
    if len(sizes) != pages or not all(s.endswith("(A4)") for s in sizes):
        problems.append(f"the PDF's pages are not all A4: {sizes}")

    listed = run_tool("pdffonts", pdf).splitlines()[2:]
    embedded_japanese = []
    for line in listed:
        name, emb = line.split()[0], line.split()[-5]
        if emb != "yes":
            problems.append(f"the PDF's font {name} is not embedded")
        elif name.split("+", 1)[-1] in fonts:
            embedded_japanese.append(name)
    if not embedded_japanese:
        problems.append("the PDF embeds no Japanese font: " + "; ".join(listed))
    print(f"PDF: {pages} A4 pages; Japanese fonts embedded: {', '.join(embedded_japanese)}")

    problems += missing_texts("the PDF", run_tool("pdftotext", "-enc", "UTF-8", pdf, "-"), parts)

    for old in glob.glob(os.path.join(out, "guide-page-*.png")):
        os.remove(old)
    run_tool("pdftoppm", "-r", "60", "-png", pdf, os.path.join(out, "guide-page"))
    drawn = glob.glob(os.path.join(out, "guide-page-*.png"))
    if len(drawn) != pages:
        problems.append(f"pdftoppm drew {len(drawn)} of the PDF's {pages} pages")
    return problems, pages


# Names that a PDF's creator must not carry: browsers, their engines and their makers.
BROWSERS = re.compile(r"mozilla|firefox|gecko|chrom|webkit|safari|apple|google|skia|"
                      r"microsoft|edge|opera|blink", re.I)
FOOTER = re.compile(r"^\d+ / \d+$")


def guide_structure(text):
    """(title, [section heading], [(picture, its heading, whether it follows the heading's
    first paragraph)]) of the guide's Markdown."""
    title = re.search(r"^# (.+)$", text, re.M).group(1).strip()
    sections, pictures = [], []
    heading, blocks = title, 0
    for block in re.split(r"\n\s*\n", text):
        block = block.strip()
        if block.startswith("## "):
            heading, blocks = block[3:].strip(), 0
            sections.append(heading)
            continue
        for picture in re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)", block):
            pictures.append((picture, heading, block.startswith("![") and blocks <= 1))
        blocks += 1
    return title, sections, pictures


def page_lines(pdf, page):
    text = run_tool("pdftotext", "-f", str(page), "-l", str(page), "-enc", "UTF-8", pdf, "-")
    return [without_space(line) for line in text.splitlines()
            if line.strip() and not FOOTER.match(line.strip())]


def check_pdf_layout(pdf, guide_text, pages):
    """Document information, bookmarks, headings at the foot of a page, pictures apart
    from their headings."""
    problems = []
    title, sections, pictures = guide_structure(guide_text)
    info = dict(re.findall(r"^(\w+):\s+(.*)$", run_tool("pdfinfo", pdf), re.M))
    if info.get("Title") != title:
        problems.append(f"the PDF's title is {info.get('Title')!r}, not the guide's {title!r}")
    if info.get("Author") != "Twinleaf":
        problems.append(f"the PDF's author is {info.get('Author')!r}, not 'Twinleaf'")
    for field in ("Creator", "Producer"):
        value = info.get(field, "")
        if not value or BROWSERS.search(value):
            problems.append(f"the PDF's {field.lower()} {value!r} names a browser or a maker, or is empty")

    shown = json.loads(run_tool("qpdf", "--json", "--json-key=outlines", pdf))["outlines"]
    marks = []
    while shown:
        mark = shown.pop(0)
        marks.append(without_space(mark["title"]))
        shown[:0] = mark.get("kids", [])
    for heading in [title, *sections]:
        if without_space(heading) not in marks:
            problems.append(f"the PDF has no bookmark for {heading}")

    lines = {page: page_lines(pdf, page) for page in range(1, pages + 1)}
    headings = {without_space(h): h for h in [title, *sections]}
    # A section's heading is on the last page that shows its line: the contents list
    # shows it first.
    heading_page = {}
    for page, shown_lines in lines.items():
        for line in shown_lines:
            if line in headings:
                heading_page[headings[line]] = page
        if shown_lines and shown_lines[-1] in headings:
            problems.append(f"page {page} ends with the heading {headings[shown_lines[-1]]}")

    listed = [line.split() for line in run_tool("pdfimages", "-list", pdf).splitlines()[2:]]
    image_pages = [int(fields[0]) for fields in listed if fields[2] == "image"]
    if len(image_pages) != len(pictures):
        problems.append(f"the PDF holds {len(image_pages)} pictures, the guide shows {len(pictures)}")
    else:
        for (picture, heading, introduced), page in zip(pictures, image_pages):
            if introduced and heading_page.get(heading) != page:
                problems.append(f"{picture} is on page {page}, its heading {heading} on page "
                                f"{heading_page.get(heading)}")
    print(f"PDF: creator {info.get('Creator')!r}, producer {info.get('Producer')!r}, "
          f"{len(marks)} bookmarks; pictures on pages {image_pages}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--root", "--guide", "--html", "--pdf", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    with open(args.guide, encoding="utf-8") as f:
        guide_text = f.read()
    pictures = re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)", guide_text)
    parts = fixed_parts(args.root)
    fonts = japanese_fonts()

    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(profile)
        try:
            problems = check_page(browser, args.html, pictures, parts, fonts, args.out)
        finally:
            browser.close()
    found, pages = check_pdf(args.pdf, parts, fonts, args.out)
    problems += found + check_pdf_layout(args.pdf, guide_text, pages)
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print(f"{args.html} and {args.pdf}: as expected, all {len(parts)} texts of the product "
          f"shown; pictures in {args.out}")


if __name__ == "__main__":
    main()

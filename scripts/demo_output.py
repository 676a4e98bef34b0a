"""The demo's reading of the desk host's output (scripts/demo.sh): every line goes to the
log as it came, and to the terminal marked as the desk host's (`desk:`) or the plug-in's
(`plug-in:`), the plug-in's lines grouped under the document they belong to, and every
kind of line explained the first time it comes.

    python3 demo_output.py LOG PAPER_TABLE WARM_UP ITEM...

PAPER_TABLE is the plug-in's table of paper sizes (split/PaperSize.cpp), for the names
of the size codes; WARM_UP the name of the warm-up run's document; ITEM the items the
command is run on, as given to the desk host. Reads the desk host's output on stdin."""

import re
import sys

# The plug-in writes its diagnostic lines in Shift-JIS: a page line, or a failed call with
# its code.
PAGE = re.compile(r"^\S+\[(\d+)\]-->Width=(\d+) Height=(\d+) size=(\d+)$")
FAILED_CALL = re.compile(r"^\w+ error 0x[0-9a-f]+$")
COUNTS = re.compile(r"left by the (warm-up )?run: handles (-?\d+), windows (-?\d+), threads (-?\d+)")
NAMES = ("handles", "windows", "threads")
A3 = (8, 9)

# What each kind of the desk host's lines says, told once, at its first line.
DESK_LINES = [
    (r"plug-in: ", "the DLL the desk host loaded"),
    (r"initialize: (\S+)", "the plug-in's answer when the desk initialises it "
     "(PLG_Initialize): {0}, ready"),
    (r"command: .* \((\d+) bytes\)", "the command's name as the plug-in gives it "
     "(PLG_EnumerateCommands): {0} bytes of Shift-JIS with the ending zero"),
    (r"icon (large|small): ", "the size in pixels of the command's icon the desk asked for"),
    (r"executable: (\S+)", "the plug-in's answer when the desk asks whether the command "
     "can run now (PLG_Executable): {0}, yes"),
    (r"result: (\S+)", "the answer of the call that starts the command (PLG_ExecuteCommand): "
     "{0}, the run goes on in the plug-in's own threads"),
    (r"progress dialog shown", "the progress dialog opened; the desk follows its bar"),
    (r"split-method dialog shown", "the dialog that asks how to split opened"),
    (r"split-method dialog answered: ", "the desk answered it as a user would: the box "
     "clicked as asked, then OK"),
    (r"message box \[(\w+)\] ", "a message the plug-in showed, with its owner in brackets "
     "({0}), its caption and its text; the desk pressed OK"),
    (r"F5$", "the refresh key the plug-in posts to the desk window at the end of a run, so "
     "that the new documents show"),
    (r"progress dialog closed after (\d+) moves", "{0}: the times the desk saw the bar "
     "move; after each A3 page it splits, the plug-in moves the bar to the share of that "
     "document's pages done"),
]


def paper_names(path):
    """{code: name} from the table's rows `{code, width, height},  // name`; a row
    without a name is the other orientation of the row before it."""
    names, last = {}, ""
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*\{(\d+), (\d+), (\d+)\},\s*(?://\s*(.*))?", line)
            if not m:
                continue
            code, width, height = int(m.group(1)), int(m.group(2)), int(m.group(3))
            last = m.group(4) or last
            names[code] = f"{last} {'portrait' if width < height else 'landscape'}"
    return names


def command_order(items):
    """The documents among the items in the order the command takes them: by their names'
    UTF-16 code units."""
    documents = [i for i in items if i.lower().endswith(".xdw")]
    return sorted(documents, key=lambda name: name.encode("utf-16-be"))


def main():
    log_path, table, warm_up, *items = sys.argv[1:]
    log = open(log_path, "a", encoding="utf-8")
    sizes = paper_names(table)
    order = command_order(items)
    told = set()
    documents = []  # the documents of the current run, in the order they come
    document = -1
    warm_up_left = None

    def say(text, note=None, key=None):
        print(text, flush=True)
        if note and (key or note) not in told:
            told.add(key or note)
            print("      (" + note + ")", flush=True)

    print("The command takes the documents among them in the order of their names: "
          + ", ".join(order) + ".")
    print("desk: lines are the desk host's, plug-in: lines the plug-in's own diagnostic "
          "output, under the document they belong to; a note in brackets explains a kind "
          "of line the first time it comes.")
    for raw in sys.stdin.buffer:
        raw = raw.rstrip(b"\r\n")
        try:
            line, plugin = raw.decode("utf-8"), False
        except UnicodeDecodeError:
            line, plugin = raw.decode("cp932", "replace"), True
        print(line, file=log, flush=True)
        page = PAGE.match(line)
        plugin = plugin or bool(page) or bool(FAILED_CALL.match(line))
        if plugin:
            if page and page.group(1) == "1" and document + 1 < len(documents):
                document += 1
                print(f"   {documents[document]}:")
            if page:
                code = int(page.group(4))
                notes = []
                if "page line" not in told:
                    told.add("page line")
                    notes.append("a line per page the plug-in looks at: the page's number in "
                                 "the document as it stands, its width and height in 0.01 mm "
                                 "and its paper size code; a split page becomes two, so the "
                                 "next page stands two further on")
                if f"size {code}" not in told:
                    told.add(f"size {code}")
                    what = "split into two pages" if code in A3 else "kept as it is"
                    notes.append(f"size={code}: {sizes.get(code, 'no listed size')}, {what}")
                print("    plug-in: " + line, flush=True)
                for note in notes:
                    print("      (" + note + ")", flush=True)
            else:
                say("    plug-in: " + line, "a document API call that failed, with the "
                    "code it gave", "failed call")
            continue
        m = COUNTS.match(line)
        if m:
            left = [int(n) for n in m.groups()[1:]]
            if m.group(1):
                warm_up_left = left
                say("  desk: " + line)
                print(" the run:")
                documents, document = order, -1
                continue
            say("  desk: " + line, "what the desk process holds more after the run than "
                "before it: handles, top-level windows, threads")
            if warm_up_left is not None:
                print("      (a first run in a process leaves what it sets up once: the "
                      "warm-up run left " + ", ".join("%s %d" % p for p in zip(NAMES, warm_up_left))
                      + "; a run after it normally leaves 0 of each)")
            if not any(left):
                print("    no leak")
            else:
                print("    left more than a run normally does: "
                      + ", ".join("%s %d" % p for p in zip(NAMES, left) if p[1]))
            continue
        if line.startswith("result:") and not documents and warm_up_left is None:
            print(" the warm-up run, on a one-page document of its own:")
            documents, document = [warm_up], -1
        for pattern, note in DESK_LINES:
            found = re.match(pattern, line)
            if found:
                say("  desk: " + line, note.format(*found.groups()), pattern)
                break
        else:
            say("  desk: " + line)


if __name__ == "__main__":
    main()

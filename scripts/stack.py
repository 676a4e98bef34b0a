"""Drives the whole stack under Wine, for the fault sweep, the soak, the benchmark and the
release checks: Windows paths, the desk host (with a fault plan, a call journal or
document faults), its output, documents through the document tool, the test command's
summary, and the label and file of a table that a tool writes.

The callers start the Wine session (scripts/wine-session.sh) before they use this."""

import json
import os
import re
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path

CRASH_EXIT = 86  # importfaults::kCrashExitCode: the process ended at a planned crash
OUTPUT_SUFFIX = "-A3分割"
# What the desk host may be given in its environment, cleared unless a run asks for it.
DESK_VARIABLES = ("TWINLEAF_IMPORT_FAULTS", "TWINLEAF_IMPORT_RECORD", "XDWAPI_FAULTS", "XDWAPI_JOURNAL")


def winpath(path):
    """The Windows path of a Linux path through Wine's drive Z:, which maps the root; the
    same answer as `winepath -w` for any folder outside the prefix's own drives, without
    starting a Wine process."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def decode(raw):
    """Lines of the desk's output: the desk prints UTF-8, the plug-in's diagnostic lines
    are Shift-JIS."""
    lines = []
    for line in raw.split(b"\n"):
        line = line.rstrip(b"\r")
        try:
            lines.append(line.decode("utf-8"))
        except UnicodeDecodeError:
            lines.append(line.decode("cp932", "replace"))
    return lines


def output_name(source):
    """The name of a source document's first output."""
    p = Path(source)
    return p.stem + OUTPUT_SUFFIX + p.suffix


def left_counts(lines):
    """What the desk host counted as left by the run: handles, windows, threads."""
    for l in lines:
        m = re.match(r"left by the run: handles (-?\d+), windows (-?\d+), threads (-?\d+)", l)
        if m:
            return tuple(int(x) for x in m.groups())
    return None


@dataclass
class DeskRun:
    status: object  # the exit status, or "killed" after the time allowed
    lines: list  # the desk's output
    errors: list  # its error output (empty where it went to the output)
    seconds: float = 0.0
    peak_kib: int = 0

    @property
    def boxes(self):
        return [l for l in self.lines if l.startswith("message box ")]

    @property
    def cancelled(self):
        return any(l.startswith("progress dialog: Cancel pressed") for l in self.lines)

    @property
    def refreshes(self):
        return self.lines.count("F5")

    def crash_lines(self):
        return [l for l in self.lines + self.errors if l.startswith("wine: ") or "Unhandled" in l]


class Stack:
    """The programs of a build folder's bin/."""

    def __init__(self, bin_dir):
        self.bin = Path(bin_dir)

    def desk_command(self, folder, items, answer=None, temp=None, hook=False, timeout=None, args=(),
                     plugin=None):
        """The desk host's command line: `plugin` (default the build's Twinleaf.dll) run on
        `items` of `folder`, answered with `answer`, `args` added (e.g. --cancel-after N)."""
        cmd = ["wine", str(self.bin / "desk.exe"), "--plugin", winpath(plugin or self.bin / "Twinleaf.dll")]
        if hook:
            cmd += ["--hook", winpath(self.bin / "importfaults.dll")]
        cmd += ["--folder", winpath(folder)]
        if temp is not None:
            cmd += ["--temp", winpath(temp)]
        if timeout is not None:
            cmd += ["--timeout", str(timeout)]
        cmd += ["--run", *items]
        if answer is not None:
            cmd += ["--answer", answer]
        return cmd + list(args)

    @staticmethod
    def desk_env(plan=None, record=None, journal=None, document_faults=None):
        """The environment of a desk run: the plug-in's own calls failed as `plan` says
        (recorded into `record`), the document calls journalled or failed."""
        env = {k: v for k, v in os.environ.items() if k not in DESK_VARIABLES}
        for name, value in (("TWINLEAF_IMPORT_FAULTS", plan), ("TWINLEAF_IMPORT_RECORD", record),
                            ("XDWAPI_JOURNAL", journal), ("XDWAPI_FAULTS", document_faults)):
            if value is not None:
                env[name] = value if name in ("TWINLEAF_IMPORT_FAULTS", "XDWAPI_FAULTS") else winpath(value)
        return env

    def desk(self, folder, items, log, errors_log=None, timeout=60, plan=None, record=None,
             journal=None, document_faults=None, cwd=None, **options):
        """Runs the desk host on `items` of `folder` and waits, at most `timeout` seconds
        past its own time-out; its output goes to `log` (and its error output to
        `errors_log`, or to `log` as well)."""
        hook = plan is not None or record is not None
        cmd = self.desk_command(folder, items, hook=hook, timeout=timeout, **options)
        env = self.desk_env(plan, record, journal, document_faults)
        killed = threading.Event()
        start = time.time()
        with open(log, "wb") as out, open(errors_log or os.devnull, "wb") as err:
            proc = subprocess.Popen(cmd, stdout=out, stderr=err if errors_log else subprocess.STDOUT,
                                    env=env, cwd=cwd)
            killer = threading.Timer(timeout + 60, lambda: (killed.set(), proc.kill()))
            killer.start()
            _, status, usage = os.wait4(proc.pid, 0)
            killer.cancel()
            proc.returncode = os.waitstatus_to_exitcode(status)
        errors = decode(Path(errors_log).read_bytes()) if errors_log else []
        return DeskRun("killed" if killed.is_set() else proc.returncode, decode(Path(log).read_bytes()),
                       errors, time.time() - start, usage.ru_maxrss)

    def xdwdoc(self, *args):
        return subprocess.run(["wine", str(self.bin / "xdwdoc.exe"), *map(str, args)], check=True,
                              capture_output=True, text=True, errors="replace").stdout

    def make(self, path, pages):
        """A document of `pages`, the document tool's page specifications (`A3L@300:grey`,
        or an image file's Windows path with `@dpi`)."""
        self.xdwdoc("new", winpath(path), *pages)

    def pages(self, path):
        """The sizes (width, height) of a document's pages, or None when it cannot be read."""
        done = subprocess.run(["wine", str(self.bin / "xdwdoc.exe"), "info", "--json", winpath(path)],
                              capture_output=True)
        if done.returncode != 0:
            return None
        return [(p["width"], p["height"]) for p in json.loads(done.stdout)["pages"]]

    def render(self, path, folder, *args):
        self.xdwdoc("render", winpath(path), "all", winpath(folder), *args)


def split_sizes(pages):
    """The page sizes that the split of these page specifications has."""
    sizes = []
    for p in pages:
        kind = p.split("@")[0]
        sizes += {"A3L": [(21000, 29700)] * 2, "A3P": [(29700, 21000)] * 2,
                  "A4P": [(21000, 29700)], "A4L": [(29700, 21000)]}[kind]
    return sizes


@dataclass
class Summary:
    """CTest's summary of a run of the test command."""
    line: str  # "100% tests passed, 0 tests failed out of N", or why there is none
    total: int
    failed: list  # (test, why), skipped and disabled tests left out


def ctest_summary(text):
    m = re.search(r"(\d+)% tests passed, (\d+) tests? failed out of (\d+)", text)
    failed = [(name, why) for name, why in re.findall(r"^\s*\d+ - (\S+) \(([^)]*)\)", text, re.M)
              if why not in ("Skipped", "Disabled")]
    return Summary(m.group(0) if m else "no CTest summary", int(m.group(3)) if m else 0, failed)


def _git(root, *args):
    return subprocess.run(["git", "-C", str(root), *args], capture_output=True, text=True).stdout.strip()


def commit_label(root):
    """The commit by its date and subject, not its id, so that a table can stand in the
    docs as written; an id named in the subject is left out too."""
    when, subject = (_git(root, "log", "-1", "--format=%cd%n%s", "--date=format:%Y-%m-%d %H:%M") + "\n\n").split("\n")[:2]
    subject = re.sub(r"\b(?=[0-9a-f]*\d)[0-9a-f]{7,40}\b", "(a commit)", subject)
    dirty = bool(_git(root, "status", "--porcelain", "--untracked-files=no"))
    return f"{when} “{subject}”" + (", with local changes" if dirty else "")


def machine_label():
    model = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{os.cpu_count()} cores, {model}"


class Label:
    """The date, the commit and the machine of a measurement, taken when it starts: the
    tree may change while it runs."""

    def __init__(self, root):
        self.started = time.time()
        self.when = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(self.started))
        self.commit = commit_label(root)
        self.machine = machine_label()

    def __str__(self):
        return f"{self.when}; commit {self.commit}; {self.machine}"


def write_table(path, title, label, body):
    """Writes a tool's table to `path` (Markdown), under its label; returns the text."""
    text = (f"## {title}\n\n{label}.\n\n"
            + "\n".join(body).rstrip() + "\n")
    Path(path).write_text(text)
    return text


if __name__ == "__main__":
    # `stack.py winpath PATH`: the one Windows form of a path, for the shell scripts too.
    if len(sys.argv) == 3 and sys.argv[1] == "winpath":
        print(winpath(sys.argv[2]))
    else:
        sys.exit("usage: stack.py winpath PATH")

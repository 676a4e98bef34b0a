#!/usr/bin/env python3
"""The soak behind scripts/soak.sh, which builds and starts the Wine session this needs.

Document runs go through the desk host the way users run the command: long documents
(grey, colour and mixed), answered with either split, cancelled at random moments,
with failures injected at random document calls or at a random one of the plug-in's own
system calls (the fault plan of tests/faults), several desk processes at once that
share a temporary folder or not. Beside them the whole test suite runs again and again
at high parallelism, in a Wine session of its own. Wine's debugger writes a backtrace
for every crash into a file of its own; processes killed by a signal leave a core.

Every run is checked: the desk's exit status and its one F5, the message boxes, each
output document's pages, nothing left in the temporary folder; the source documents
are hashed before and after. The summary at the end names every crash with its top
frames; soak/runs.tsv holds one line per document run, and the build folder's soak.md the
summary's table.

With --stress, only the suite runs, round after round at -j of twice the cores, beside a
busy loop on every core: whether the tests that wait for the work (the run, UI and scale
tests) hold on a machine slower than they are; its table goes to stress.md."""

import argparse
import hashlib
import os
import random
import re
import resource
import signal
import statistics
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

from stack import Label, Stack, ctest_summary, output_name, write_table

CALLS = [
    "XDW_OpenDocumentHandle", "XDW_GetDocumentInformation", "XDW_GetPageInformation",
    "XDW_GetPageColorInformation", "XDW_ConvertPageToImageFile", "XDW_DeletePage",
    "XDW_CreateXdwFromImageFileAndInsertDocument", "XDW_SaveDocument", "XDW_CloseDocumentHandle",
]
FAULT_CODES = [0x80070005, 0x8007000E, 0x80070020, 0xE0D20009, 0xE0D2000A]
CLOSE_CALL = "XDW_CloseDocumentHandle"
# A short random part of the fault plan of the plug-in's own calls (tests/faults): a call,
# its number in the process and an error of its row.
FILE_ERRORS = ["ERROR_ACCESS_DENIED", "ERROR_SHARING_VIOLATION", "ERROR_DISK_FULL", "ERROR_PATH_NOT_FOUND"]
IMPORT_STEPS = {
    "CopyFileA": FILE_ERRORS + ["ERROR_FILE_NOT_FOUND", "ERROR_FILE_EXISTS"],
    "GetFileAttributesA": FILE_ERRORS + ["ERROR_FILE_NOT_FOUND"],
    "SetFileAttributesA": FILE_ERRORS + ["ERROR_FILE_NOT_FOUND"],
    "DeleteFileA": FILE_ERRORS + ["ERROR_FILE_NOT_FOUND"],
    "FindFirstFileW": FILE_ERRORS + ["ERROR_FILE_NOT_FOUND"],
    "MoveFileW": FILE_ERRORS + ["ERROR_ALREADY_EXISTS"],
    "MoveFileExW": FILE_ERRORS + ["ERROR_ALREADY_EXISTS"],
    "CreateEventW": ["ERROR_NOT_ENOUGH_MEMORY"],
    "SetTimer": ["ERROR_NOT_ENOUGH_MEMORY"],
    "PostMessageW": ["ERROR_NOT_ENOUGH_MEMORY"],
    "CreateThread": ["ERROR_NOT_ENOUGH_MEMORY"],
    "WaitForSingleObject": ["ERROR_INVALID_HANDLE"],
    "GetExitCodeThread": ["ERROR_INVALID_HANDLE"],
    "CloseHandle": ["ERROR_INVALID_HANDLE"],
}
# The lock's calls are left out: without the lock a run in a shared temporary folder is
# worked on unguarded, by design.
WORK_FILES = {"Twinleaf.tmp", "dwPageSplitWork.tmp"}
OPEN_ATTEMPTS = 5  # the splitter's tries at opening a document
A4 = {(21000, 29700), (29700, 21000)}
A3 = {(42000, 29700), (29700, 42000)}
DESK_TIMEOUT_S = 1500


def kernel_log():
    """The kernel's messages: a process whose signal could not be delivered (a bad signal
    frame) or that died of a fault leaves a line there. Empty when they cannot be read."""
    done = subprocess.run(["dmesg"], capture_output=True, text=True, errors="replace")
    return done.stdout.splitlines() if done.returncode == 0 else []


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


@dataclass
class Source:
    name: str
    pages: list  # page specifications for the document tool

    def a3_count(self):
        return sum(1 for p in self.pages if p.startswith("A3"))

    def split_count(self):
        return len(self.pages) + self.a3_count()


def sources(pages):
    mixed = []
    for i in range(pages):
        mixed.append(("A3L" if i % 2 == 0 else "A3P") + ("@300:colour" if i % 3 == 0 else "@300:grey"))
        if i % 4 == 3:
            mixed.append("A4P@300:grey" if i % 8 == 3 else "A4L@300:colour")
    return [
        Source("grey.xdw", ["A3L@300:grey"] * pages),
        Source("colour.xdw", ["A3L@300:colour"] * pages),
        Source("mixed.xdw", mixed),
    ]


@dataclass
class Run:
    number: int
    desk: int
    documents: list
    answer: str
    mode: str  # full, cancel, choice-cancel, fault, import-fault
    detail: str = ""
    journal: bool = False
    shared_temp: bool = False
    seconds: float = 0.0
    status: object = None
    peak_kib: int = 0
    outcome: str = ""
    problems: list = field(default_factory=list)


class Soak:
    def __init__(self, args):
        self.args = args
        self.root = Path(args.root)
        self.build = Path(args.build)
        self.bin = self.build / "bin"
        self.stack = Stack(self.bin)
        self.work = self.build / "soak"
        self.rng = random.Random(args.seed)
        self.lock = threading.Lock()
        self.runs = []
        self.suites = []
        self.left = []  # files found in the runs' temporary folders after a round
        self.held_open = []  # runs whose injected close failure kept the work copy open
        self.fault_left = []  # runs whose injected fault of a deletion left a work file
        self.started = time.time()
        self.label = Label(self.root)
        # Each kind of run goes on until the other has reached its count too, so that
        # the load lasts for the whole soak.
        self.documents_done = threading.Event()
        self.suites_done = threading.Event()
        # Set by --minutes or SIGTERM: no new run starts, those under way finish, and the
        # summary follows.
        self.stop = threading.Event()
        self.stop_reason = ""

    def prepare(self):
        # The session made the crash folder; soak.sh cleared the rest beforehand.
        self.crashes = Path(os.environ["TWINLEAF_CRASH_FOLDER"])
        # Processes killed by a signal leave a core for gdb.
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

        self.sources = sources(self.args.pages)
        masters = self.work / "sources"
        masters.mkdir()
        for s in self.sources:
            self.stack.make(masters / s.name, s.pages)
        self.hashes_before = {s.name: sha256(masters / s.name) for s in self.sources}
        self.programs_before = self.program_hashes()
        self.kernel_lines_before = len(kernel_log())
        self.tree_before = self.tree()
        self.masters = masters
        # Each desk works in a folder of its own, on hard links to the same sources.
        self.folders = []
        for d in range(self.args.desks):
            folder = self.work / f"desk-{d}"
            folder.mkdir()
            for s in self.sources:
                os.link(masters / s.name, folder / s.name)
            (self.work / f"temp-{d}").mkdir()
            self.folders.append(folder)
        self.shared_temp = self.work / "temp-shared"
        self.shared_temp.mkdir()

    def plan(self, number, desk, shared):
        rng = self.rng
        docs = [rng.choice(self.sources)]
        if rng.random() < 0.2:
            docs = rng.sample(self.sources, 2)
        docs.sort(key=lambda s: [ord(c) for c in s.name])  # the plug-in's order
        run = Run(number, desk, docs, rng.choice(["centre", "larger"]),
                  rng.choices(["full", "cancel", "choice-cancel", "fault", "import-fault"],
                              [30, 25, 5, 30, 10])[0],
                  journal=rng.random() < 0.3, shared_temp=shared)
        if run.mode == "cancel":
            run.detail = str(rng.randint(0, 110))
        elif run.mode == "fault":
            first = docs[0]
            a3, pages = first.a3_count(), len(first.pages)
            counts = {"XDW_GetPageInformation": pages, "XDW_GetPageColorInformation": a3,
                      "XDW_ConvertPageToImageFile": a3, "XDW_DeletePage": a3,
                      "XDW_CreateXdwFromImageFileAndInsertDocument": 2 * a3,
                      "XDW_OpenDocumentHandle": OPEN_ATTEMPTS + 1}
            # A failed close keeps the document open (the stand-in's faults do nothing
            # else), so its work copy stays in the temporary folder until the process
            # ends: with a shared folder it would fail the other desk's copy.
            call = rng.choice([c for c in CALLS if not (shared and c == CLOSE_CALL)])
            at = rng.randint(1, counts.get(call, 1))
            last = at + (rng.randint(0, OPEN_ATTEMPTS) if call == "XDW_OpenDocumentHandle" else 0)
            code = rng.choice(FAULT_CODES)
            run.detail = f"{call}#{at}-{last}=0x{code:08X}"
        elif run.mode == "import-fault":
            call = rng.choice(sorted(IMPORT_STEPS))
            run.detail = f"{call}#{rng.randint(1, 2)}={rng.choice(IMPORT_STEPS[call])}"
        return run

    def execute(self, run):
        folder = self.folders[run.desk]
        temp = self.shared_temp if run.shared_temp else self.work / f"temp-{run.desk}"
        log = self.work / "logs" / f"run-{run.number:04d}"
        log.mkdir(parents=True, exist_ok=True)
        args = ["--cancel-after", run.detail] if run.mode == "cancel" else []
        before = {d.name: os.stat(folder / d.name) for d in run.documents}
        desk = self.stack.desk(
            folder, [d.name for d in run.documents], log / "stdout", log / "stderr", timeout=DESK_TIMEOUT_S,
            plan=run.detail if run.mode == "import-fault" else None,
            document_faults=run.detail if run.mode == "fault" else None,
            journal=log / "journal.txt" if run.journal else None, cwd=log, temp=temp,
            answer="cancel" if run.mode == "choice-cancel" else run.answer, args=args)
        run.seconds, run.status, run.peak_kib = desk.seconds, desk.status, desk.peak_kib
        self.check(run, folder, desk, before)

    def program_hashes(self):
        return {p.name: sha256(p) for p in sorted(self.bin.iterdir()) if p.suffix in (".exe", ".dll")}

    def tree(self):
        """The commit and the state of the working tree the soak runs on."""
        git = ["git", "-C", str(self.root)]
        head = subprocess.run(git + ["rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
        status = subprocess.run(git + ["status", "--porcelain", "--untracked-files=no"],
                                capture_output=True, text=True).stdout
        return head, hashlib.sha256(status.encode()).hexdigest()[:16], bool(status.strip())

    def check(self, run, folder, desk, before):
        problems = run.problems
        if run.status != 0:
            problems.append(f"desk exit status {run.status}")
        if desk.refreshes != 1:
            problems.append(f"{desk.refreshes} F5 lines")
        for line in desk.crash_lines():
            problems.append("crash: " + line)
        boxes = desk.boxes
        cancelled = desk.cancelled

        made = []
        for doc in run.documents:
            out = folder / output_name(doc.name)
            if out.exists():
                pages = self.stack.pages(out)
                if pages is None:
                    problems.append(f"{out.name}: unreadable")
                elif len(pages) != doc.split_count() or any(p in A3 for p in pages):
                    problems.append(f"{out.name}: {len(pages)} pages, expected {doc.split_count()}")
                made.append(doc.name)
        # Documents are done in order: the outputs are those of the first ones.
        expected_all = run.mode == "full" or (run.mode in ("cancel", "fault", "import-fault")
                                              and not boxes and not cancelled)
        if run.mode == "choice-cancel":
            expected_all = False
        if expected_all and len(made) != len(run.documents):
            problems.append(f"outputs {made}, expected all of {[d.name for d in run.documents]}")
        if made != [d.name for d in run.documents[:len(made)]]:
            problems.append(f"outputs {made} out of order")
        if run.mode == "choice-cancel" and made:
            problems.append(f"outputs {made} after the choice was cancelled")
        if boxes:
            if run.mode == "import-fault":
                pass  # the step's own message; the fault sweep checks which
            elif run.mode != "fault":
                problems.append("message box: " + boxes[0])
            elif len(made) == len(run.documents):
                problems.append("a failure was shown, yet every document was split")
            else:
                code = run.detail.split("=")[1][2:].lower().lstrip("0")
                if not any(f"[0x{code}]" in b for b in boxes):
                    problems.append(f"message box without the code 0x{code}: {boxes[0]}")
        for doc in run.documents:
            now = os.stat(folder / doc.name)
            if (now.st_size, now.st_mtime_ns) != (before[doc.name].st_size, before[doc.name].st_mtime_ns):
                problems.append(f"source {doc.name} changed")

        extra = sorted(p.name for p in folder.iterdir() if p.name not in {s.name for s in self.sources})
        allowed = {output_name(d) for d in made}
        if set(extra) - allowed:
            problems.append(f"left in the folder: {sorted(set(extra) - allowed)}")
        for name in extra:
            (folder / name).unlink()
        if cancelled:
            run.outcome = "cancelled"
        elif boxes:
            run.outcome = "failure shown"
        elif run.mode == "choice-cancel":
            run.outcome = "choice cancelled"
        else:
            run.outcome = "split"

    def document_runs(self):
        number = 0
        while (number < self.args.runs or not self.suites_done.is_set()) and not self.stopping():
            shared = self.rng.random() < 0.4
            batch = []
            for d in range(self.args.desks):
                number += 1
                batch.append(self.plan(number, d, shared))
            threads = [threading.Thread(target=self.execute, args=(r,)) for r in batch]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for run in batch:
                self.check_temp(run, batch)
            with self.lock:
                self.runs.extend(batch)
                for r in batch:
                    self.progress(f"run {r.number}: {self.describe(r)}: {r.outcome}, "
                                  f"{r.seconds:.0f} s, {r.peak_kib // 1024} MiB"
                                  + (f"; PROBLEMS: {r.problems}" if r.problems else ""))
            if number >= self.args.runs:
                self.documents_done.set()

    def check_temp(self, run, batch):
        """Files left in the run's temporary folder once every desk of the round is done.
        The work copy of a document whose close failed is still open when the split
        ends, so nothing can delete it; it is counted apart."""
        temp = self.shared_temp if run.shared_temp else self.work / f"temp-{run.desk}"
        left = sorted(temp.iterdir())
        if not left:
            return
        names = [f"{temp.name}/{p.name}" for p in left]
        held_open = (run.mode == "fault" and run.detail.startswith(CLOSE_CALL + "#")
                     and run.outcome == "failure shown" and names == [f"{temp.name}/Twinleaf.tmp"])
        # A work file whose deletion an injected fault failed stays until the next run in
        # that folder overwrites it; the fault sweep checks that it does.
        left_by_fault = run.mode == "import-fault" and {p.name for p in left} <= WORK_FILES
        if held_open:
            self.held_open.append(run.number)
        elif left_by_fault:
            self.fault_left.append(run.number)
        else:
            runs = ", ".join(str(r.number) for r in batch if r is run or run.shared_temp)
            run.problems.append(f"left in the temporary folder after runs {runs}: {names}")
            self.left.extend(names)
        for p in left:
            p.unlink()

    def describe(self, run):
        docs = "+".join(Path(d.name).stem for d in run.documents)
        what = {"full": run.answer, "cancel": f"{run.answer}, cancel after {run.detail} moves",
                "choice-cancel": "cancel at the choice", "fault": f"{run.answer}, {run.detail}",
                "import-fault": f"{run.answer}, {run.detail}"}[run.mode]
        extras = (", journal" if run.journal else "") + (", shared temp" if run.shared_temp else "")
        return f"desk {run.desk} {docs} ({what}{extras})"

    def suite_runs(self):
        prefix = self.build / "wineprefix-suite"
        n = 0
        while (n < self.args.suites or not self.documents_done.is_set()) and not self.stopping():
            n += 1
            log = self.work / "suites" / f"suite-{n:02d}.log"
            log.parent.mkdir(parents=True, exist_ok=True)
            # The test command as it is, in a Wine session of its own (display,
            # wineserver, prefix), with its crashes reported beside the document runs'.
            # The soak's own Japanese locale is left out, as a shell that runs the test
            # command has none: the tests set the locales they need.
            env = dict(os.environ, TWINLEAF_BUILD=str(self.build), TWINLEAF_WINEPREFIX=str(prefix))
            env.pop("LC_ALL", None)
            cmd = ["bash", str(self.root / "scripts/test.sh"), "-j", str(self.args.jobs)]
            start = time.time()
            with open(log, "wb") as out:
                done = subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, env=env)
            summary = ctest_summary(log.read_text(errors="replace"))
            failed = summary.failed
            result = {"number": n, "status": done.returncode, "seconds": time.time() - start,
                      "total": summary.total, "failed": failed, "summary": summary.line}
            with self.lock:
                self.suites.append(result)
                self.progress(f"suite {n}: {result['summary']} in {result['seconds']:.0f} s"
                              + (f"; failed: {failed}" if failed else ""))
            if n >= self.args.suites:
                self.suites_done.set()

    def stopping(self):
        if self.args.minutes and time.time() - self.started >= 60 * self.args.minutes and not self.stop.is_set():
            self.stop_reason = f"--minutes {self.args.minutes} reached"
            self.stop.set()
        return self.stop.is_set()

    def progress(self, text):
        print(f"[{(time.time() - self.started) / 60:6.1f} min] {text}", flush=True)

    def crash_reports(self):
        reports = []
        for path in sorted(self.crashes.glob("crash-*.txt")):
            text = path.read_text(errors="replace")
            exception = next((l for l in text.splitlines() if l.startswith("Unhandled exception")), "?")
            process = re.search(r"^\s*\S+ \(D\) (.+)$", text, re.M)
            frames = re.findall(r"^(?:=>|  )\s*\d+ 0x[0-9a-f]+ (.+)$", text.split("Backtrace:", 1)[-1], re.M)
            reports.append((path.name, process.group(1) if process else "?", exception, frames[:6]))
        cores = [p for d in (self.work, self.build) for p in d.rglob("core*")
                 if p.is_file() and p.stat().st_mtime >= self.started and re.fullmatch(r"core(\.\d+)?", p.name)]
        for core in cores:
            bt = subprocess.run(["gdb", "-batch", "-ex", "bt 12", "-c", str(core)],
                                capture_output=True, text=True, errors="replace").stdout
            frames = [l for l in bt.splitlines() if l.startswith("#")]
            reports.append((str(core.relative_to(self.build)), "killed by a signal",
                            "core dump", frames[:8]))
        return reports

    def summary(self):
        runs, suites = self.runs, self.suites
        hashes_after = {s.name: sha256(self.masters / s.name) for s in self.sources}
        with open(self.work / "runs.tsv", "w") as f:
            f.write("run\tdesk\tdocuments\tanswer\tmode\tdetail\tjournal\tshared temp\tseconds\t"
                    "status\tpeak KiB\toutcome\tproblems\n")
            for r in runs:
                f.write("\t".join(map(str, [r.number, r.desk, "+".join(d.name for d in r.documents),
                                            r.answer, r.mode, r.detail, r.journal, r.shared_temp,
                                            f"{r.seconds:.1f}", r.status, r.peak_kib, r.outcome,
                                            "; ".join(r.problems)])) + "\n")

        print()
        print(f"Soak summary: commit {self.label.commit}, seed {self.args.seed}, {self.label.machine}, "
              f"{(time.time() - self.started) / 3600:.2f} h")
        short = len(runs) < self.args.runs or len(suites) < self.args.suites
        if self.stop.is_set():
            print(f"Stopped early ({self.stop_reason}): no run started after that, the runs under way "
                  f"finished; {'the counts asked for were not reached' if short else 'the counts were reached'}")
        by = lambda key: ", ".join(f"{k} {v}" for k, v in sorted(count(runs, key).items()))
        print(f"Document runs: {len(runs)} ({self.args.desks} desks at once, {self.args.pages} A3 pages "
              f"per long document): {by(lambda r: r.mode)}; {by(lambda r: r.outcome)}")
        bad = [r for r in runs if r.problems]
        print(f"  runs with problems: {len(bad)}")
        for r in bad:
            print(f"    run {r.number}: {self.describe(r)}: {'; '.join(r.problems)}")
        failed_suites = [s for s in suites if s["status"] != 0]
        print(f"Test-suite runs: {len(suites)} at -j {self.args.jobs}: {len(suites) - len(failed_suites)} passed")
        for s in failed_suites:
            print(f"    suite {s['number']}: {s['summary']}; failed: {s['failed']}")
        reports = self.crash_reports()
        print(f"Crashes: {len(reports)}")
        for name, process, exception, frames in reports:
            print(f"  {name}: {process}: {exception}")
            for frame in frames:
                print(f"      {frame}")
        kernel = [l for l in kernel_log()[self.kernel_lines_before:]
                  if re.search(r"segfault|bad frame|trap|general protection|killed", l)]
        print(f"Kernel messages about faults: {len(kernel)}")
        for line in kernel[:20]:
            print(f"  {line}")
        left = self.left
        print(f"Files left in the document runs' temporary folders: {len(left)}"
              + (f" {left[:20]}" if left else ""))
        if self.held_open:
            print(f"  besides the work copy of {len(self.held_open)} runs whose injected close failure "
                  f"kept the document open to the end (the next run overwrites it): runs "
                  f"{', '.join(map(str, self.held_open))}")
        if self.fault_left:
            print(f"  besides work files of {len(self.fault_left)} runs whose injected fault failed their "
                  f"deletion (the next run overwrites them): runs {', '.join(map(str, self.fault_left))}")
        prefix_temps = [self.build / p / "drive_c/users/root/Temp" for p in ("wineprefix", "wineprefix-suite")]
        print("In the Wine prefixes' own temporary folders at the end:")
        for t in prefix_temps:
            if t.exists():
                names = sorted(p.name for p in t.iterdir())
                print(f"  {t.relative_to(self.build)}: {len(names)} {names[:10] if names else ''}")
        changed = [n for n in hashes_after if hashes_after[n] != self.hashes_before[n]]
        sources_changed = len(changed)
        print(f"Source documents changed: {len(changed)} of {len(hashes_after)}")
        for name in hashes_after:
            print(f"  {name}: sha256 {self.hashes_before[name][:16]} before, {hashes_after[name][:16]} after")
        programs_after = self.program_hashes()
        rebuilt = sorted(n for n in set(programs_after) | set(self.programs_before)
                         if programs_after.get(n) != self.programs_before.get(n))
        tree_after = self.tree()
        print(f"Programs changed during the soak: {len(rebuilt)} of {len(programs_after)} (sha256 of "
              f"bin/*.exe and *.dll before and after){': ' + ', '.join(rebuilt) if rebuilt else ''}")
        print(f"Code: commit {self.tree_before[0]} before, {tree_after[0]} after; local changes "
              f"{'none' if not self.tree_before[2] else self.tree_before[1]} before, "
              f"{'none' if not tree_after[2] else tree_after[1]} after")
        changed += rebuilt + ([] if tree_after == self.tree_before else ["the tree"])
        print("Peak memory per run (MiB, the desk process):")
        groups = {}
        for r in runs:
            groups.setdefault("+".join(Path(d.name).stem for d in r.documents), []).append(r.peak_kib / 1024)
        for key in sorted(groups):
            v = groups[key]
            print(f"  {key:<14} {len(v):>4} runs: min {min(v):.0f}, median {statistics.median(v):.0f}, "
                  f"max {max(v):.0f}")
        print(f"Every run: {self.work / 'runs.tsv'}; logs under {self.work / 'logs'}, "
              f"{self.work / 'suites'}, crashes under {self.crashes}")
        peaks = [r.peak_kib / 1024 for r in runs]
        rows = [
            ("document runs", f"{len(runs)} ({self.args.desks} desks at once, {self.args.pages} A3 pages per long "
                              f"document): {by(lambda r: r.mode)}; {by(lambda r: r.outcome)}; "
                              f"{len(bad)} with a problem"),
            ("test-suite runs", f"{len(suites)} at `-j {self.args.jobs}`"
                                + (f" beside {os.cpu_count()} busy loops" if self.args.stress else "")
                                + f": {len(suites) - len(failed_suites)} passed in full"),
            ("crashes", f"{len(reports)} (backtraces written), {len(kernel)} kernel messages about faults"),
            ("files left in the temporary folders", str(len(left))),
            ("source documents changed", f"{sources_changed} of {len(hashes_after)} (sha256 before and after)"),
            ("programs or tree changed during the run", ", ".join(changed[sources_changed:]) or "none"),
            ("peak memory of a desk process", f"median {statistics.median(peaks):.0f} MiB, at most {max(peaks):.0f} MiB"
             if peaks else "no document runs"),
            ("seed, time", f"{self.args.seed}, {(time.time() - self.started) / 60:.0f} minutes"
                           + (f" (stopped early: {self.stop_reason})" if self.stop.is_set() else "")),
        ]
        table_file = self.build / ("stress.md" if self.args.stress else "soak.md")
        write_table(table_file, "The stress run" if self.args.stress else "The soak", self.label,
                    ["| | |", "|---|---|"] + [f"| {what} | {value} |" for what, value in rows])
        print(f"Table: {table_file}")
        return 0 if not (bad or failed_suites or reports or kernel or changed or left or short) else 1


def count(items, key):
    out = {}
    for item in items:
        out[key(item)] = out.get(key(item), 0) + 1
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--runs", type=int, default=300)
    ap.add_argument("--pages", type=int, default=160)
    ap.add_argument("--suites", type=int, default=20)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--desks", type=int, default=2)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--minutes", type=float, default=0)
    ap.add_argument("--stress", action="store_true",
                    help="only the suite, at -j of twice the cores beside a busy loop on every core")
    args = ap.parse_args()
    if args.stress:
        # Whether the tests that wait for the work hold on a machine slower than they are.
        args.runs, args.pages = 0, 1
        if "--jobs" not in sys.argv:
            args.jobs = 2 * os.cpu_count()
        if "--minutes" not in sys.argv:
            args.minutes = 35
    soak = Soak(args)

    def terminate(signum, frame):
        soak.stop_reason = "SIGTERM"
        soak.stop.set()
        soak.progress("SIGTERM: the runs under way finish, then the summary")
    signal.signal(signal.SIGTERM, terminate)
    soak.prepare()
    workers = []
    for count, done, target in ((args.runs, soak.documents_done, soak.document_runs),
                                (args.suites, soak.suites_done, soak.suite_runs)):
        if count > 0:
            workers.append(threading.Thread(target=target))
        else:
            done.set()
    busy = [subprocess.Popen(["bash", "-c", "while :; do :; done"]) for _ in range(os.cpu_count())] \
        if args.stress else []
    try:
        for w in workers:
            w.start()
        for w in workers:
            w.join()
    finally:
        for p in busy:
            p.kill()
            p.wait()
    sys.exit(soak.summary())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The fault sweep behind scripts/faults.sh, which builds and starts the Wine session this needs.

For each run shape, a run through the desk host records the sequence of the plug-in's own
system calls (the hook library of tests/faults redirects the plug-in's imports). Then, for
every call of that sequence, one run fails it with each error of its row and one run ends
the process right at it; after each of those runs the same command runs again with no
fault. After every run: the desk alive (or, after a crash, the next run normal), the
outcome its step must have, the sources' bytes, only the sources, the user's look-alike
files as they were and whole outputs in the documents' folder (right after a crash too,
with no later run's help), the temporary folder empty after the next run, no handle,
window or thread left. A call that a failed step's path adds to the run's message box is
failed and crashed as well. Prints a table (call, error or crash, runs, outcomes,
problems) and writes it to the build folder's faults.md (faults-quick.md)."""

import argparse
import bisect
import concurrent.futures
import hashlib
import os
import re
import shutil
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

from stack import CRASH_EXIT, Label, Stack, left_counts, split_sizes, write_table

ROOT = Path(__file__).resolve().parent.parent
DESK_TIMEOUT_S = 60
NO_PLUGIN_EXIT = 3  # the desk host's status when the plug-in does not load
OUTPUT = re.compile(r"^(?P<stem>.+)-A3分割(-\d+)?(?P<ext>\.xdw)$", re.I)

# The texts of the messages the steps show.
TEMP_FOLDER = "作業用フォルダ名を取得出来ませんでした。処理を中断します。"
COPY = "作業フォルダへのアクセスに失敗しました。処理を中断します。"
ATTRIBUTES_UNREAD = "テンポラリファイルへのアクセスに失敗しました。処理を中断します。"
ATTRIBUTES_UNSET = "テンポラリファイルの属性変更に失敗しました。処理を中断します。"
SPLIT_FAILED_TEMP = r"のページ分割で失敗しました。エラーコード\[0xffffffff\]$"  # the line break ends the line
SPLIT_FAILED_ANY = r"のページ分割で失敗しました。エラーコード\[0x[0-9a-f]+\]$"
MOVE = r"作業フォルダからの移動に失敗しました。処理を中断します。\(code=(?P<code>\d+)\)"
START_FAILED = "分割処理を開始できませんでした。"
RUN_FAILED = "処理に失敗しました。"
NO_DOCUMENTS = "選択範囲に文書がありません。"
NO_FREE_NAME = "ファイル生成に失敗しました。処理を中断します。"


@dataclass
class Expect:
    """What a failed step must lead to. kind: "clean" (as the run without a fault), "all" (every
    document split, a Cancel not seen), "none" (no document touched, nothing shown), "box" (the
    message `text` owned by `owner`, the run stopped at the document under way), "unloaded"
    (the plug-in refused its load: the desk goes on without it, nothing touched)."""
    kind: str
    text: str = ""
    owner: str = "progress"
    also: tuple = ()  # further kinds that are right too
    cancel_holds: bool = False  # where the shape clicks Cancel, only a cancelled run is right
    leaves: bool = False  # a work file whose deletion failed may stay until the next run


CLEAN = Expect("clean")

# The outcome of each step by call, calling function and the call's argument (a path, a
# text), first match first. From what each step's failure leads to: its message where
# one is given; nothing shown where nothing is reported or a result is not looked at.
RULES = [
    # The command entry: a folder or item that does not convert is empty; an item that
    # does not convert is skipped.
    ("MultiByteToWideChar", r"WideFromThreadCodePage|ThreadCodePageToWide", r"\.xdw$", None,
     Expect("box", NO_DOCUMENTS, "desk", also=("some",))),
    ("MultiByteToWideChar", r"WideFromThreadCodePage|ThreadCodePageToWide", r"", None, Expect("box", COPY)),
    # The command thread (the first thread) and the worker (the second); the worker's
    # message is owned by the progress dialog, which never showed, so the desk host names
    # its owner "other".
    ("CreateThread|ResumeThread", r"AfxBeginThread", r"", 1, Expect("box", RUN_FAILED, "desk")),
    ("CreateThread|ResumeThread", r"AfxBeginThread|CWinThread::ResumeThread", r"", 2, Expect("box", START_FAILED, "other")),
    # The thread's hold on the library: without it the run goes on; only an unload
    # during the run needs it.
    ("GetModuleHandleExW|GetModuleHandleW|FreeLibrary", r"AfxBeginThread|CWinThread", r"", None, CLEAN),
    ("GetModuleHandleExW|GetModuleHandleW|GetModuleFileNameW|CreateActCtxW|ActivateActCtx|DeactivateActCtx",
     r"ModuleState|AFX_MAINTAIN_STATE", r"", None, CLEAN),
    ("LoadIconW|LoadImageW", r"LoadCommandIcon", r"", None, CLEAN),
    # The per-thread slots, made while the library loads: without one the library refuses
    # its load, and the desk goes on without the plug-in.
    ("TlsAlloc|FlsAlloc", r"", r"", None, Expect("unloaded")),
    # The progress bar's class that could not be registered: the dialog goes on where the
    # system has it already, or cannot be made (nothing touched, nothing shown).
    ("InitCommonControlsEx", r"DoModal", r"", None, Expect("clean", also=("none",))),
    # The progress dialog (first template) or the split-method dialog (second) that
    # cannot be made: no document is touched, nothing is shown.
    ("FindResourceW|SizeofResource|LoadResource|LockResource|CreateDialogIndirectParamW|GetDlgItem",
     r"DoModal|DDX_Control", r"", None, Expect("none")),
    ("GetAncestor|GetSystemMenu|EnableMenuItem|DestroyWindow|KillTimer|PostThreadMessageW", r"", r"", None, CLEAN),
    ("SendMessageW", r"", r"", None, CLEAN),
    # Without a cancel event, or when it cannot be set, Cancel waits for every document.
    ("CreateEventW", r"CProgressDialog", r"", None, Expect("clean", also=("all",))),
    ("SetEvent", r"", r"", None, Expect("clean", also=("all",))),
    # A timer that cannot be set: the dialog closes once the worker has ended, and a
    # click on Cancel still cancels the run.
    ("SetTimer", r"", r"", None, Expect("clean", also=("all",), cancel_holds=True)),
    ("WaitForSingleObject", r"CancelRequested", r"", None, CLEAN),
    # The modal loop's wait for its end signal: a wait that fails is not taken for the
    # signal, which is asked again a moment later.
    ("GetExitCodeThread|MsgWaitForMultipleObjects|MsgWaitForMultipleObjectsEx|WaitForSingleObject", r"", r"", None,
     CLEAN),
    # The progress posts only move the bar; the refresh key is posted after every run.
    ("PostMessageW", r"", r"", None, Expect("clean", also=("all",))),
    # The temporary folder.
    ("GetTempPathW|GetTempPathA", r"SplitDocumentFile|TakeWorkFolder", r"", None, Expect("box", TEMP_FOLDER)),
    ("GetTempPathA", r"dwSplitA3Pages", r"", None, Expect("box", SPLIT_FAILED_TEMP)),
    # Paths in the system code page: a path that does not convert is refused like a copy
    # that fails; a name part that does not convert gives an empty one.
    ("WideCharToMultiByte", r"ToSystemCodePage", r"", None, Expect("box", COPY)),
    ("MultiByteToWideChar", r"FromSystemCodePage", r"\\", None, Expect("box", COPY)),
    ("MultiByteToWideChar", r"FromSystemCodePage", r"", None, Expect("box", NO_FREE_NAME)),
    # The lock that keeps two runs apart: without it the document is worked on unguarded.
    ("CreateMutexW|WaitForMultipleObjects|ReleaseMutex", r"", r"", None, CLEAN),
    # The work copy, made new: a name taken gives way to the next work name.
    ("CopyFileA", r"SplitDocumentFile", r"", None, Expect("box", COPY, also=("all", "cancelled"))),
    ("GetFileAttributesA", r"SplitDocumentFile", r"", None, Expect("box", ATTRIBUTES_UNREAD)),
    ("SetFileAttributesA", r"SplitDocumentFile", r"", None, Expect("box", ATTRIBUTES_UNSET)),
    # Deletions of work files: their results are not looked at.
    # The work image's name made new: a name that cannot be made ends the split; one taken
    # gives way to the next name.
    ("CreateFileA", r"ReserveWorkImage|dwPageImageChopper", r"", None,
     Expect("box", SPLIT_FAILED_TEMP, also=("all", "cancelled"))),
    # A reserved work image whose release failed stays open to the process's end (it is
    # never closed again), so the conversion cannot write it: the split fails, and the
    # next run deletes the name.
    ("CloseHandle", r"ReserveWorkImage|dwPageImageChopper", r"", None,
     Expect("box", SPLIT_FAILED_ANY, also=("cancelled",), leaves=True)),
    ("GetFileAttributesA|SetFileAttributesA|DeleteFileW|SetFileInformationByHandle|CloseHandle|CreateFileA|"
     "GetFileInformationByHandle|GetFinalPathNameByHandleA", r"DeleteWorkFile|OpenedByItsOwnName|FinalPath|ReserveWorkImage",
     r"", None, Expect("clean", leaves=True)),
    # The output-name search: a search or a probe that fails finds the name free, or taken
    # (the next name then).
    ("FindFirstFileW", r"FileExists|NameTaken|SplitDocumentFile", r"", None, CLEAN),
    ("CreateFileW|CloseHandle", r"NameTaken|SplitDocumentFile", r"-A3分割(-\d+)?\.xdw(\.partial)?$", None, CLEAN),
    # A probe whose release failed holds the name to the process's end (then the system
    # deletes it): the move finds the name taken.
    ("CloseHandle", r"NameTaken", r"", None, Expect("box", MOVE, also=("all", "cancelled"))),
    # Whether the output's volume makes links: a volume that cannot be asked makes none.
    ("CreateFileW|CloseHandle", r"VolumeMakesLinks|CopyToNewOutput|MoveToOutput", r"\\$", None, CLEAN),
    ("GetVolumeInformationByHandleW", r"VolumeMakesLinks|CopyToNewOutput|MoveToOutput", r"", None, CLEAN),
    # The temporary folder's identity, which names the lock: a folder that cannot be opened
    # or read so is refused as one that cannot be obtained.
    ("CreateFileW|GetFileInformationByHandle", r"LockName|SplitDocumentFile", r"", None,
     Expect("box", TEMP_FOLDER)),
    # The copy across volumes under a partial name that the output name is linked to: a
    # link the file system does not make after all leaves the copy to be renamed; a name
    # taken meanwhile is the move's failure.
    ("CreateHardLinkW", r"", r"", None, Expect("box", MOVE, also=("all",))),
    # The copy across volumes into the new output file: every failure is the move's.
    ("CreateFileW|SetFileInformationByHandle|GetFileInformationByHandle|ReadFile|WriteFile|FlushFileBuffers",
     r"MoveToOutput|CopyToNewOutput|CopyContents|SetDeleteOnClose|CopyAndLink|CopyAndRename|CopyWhole|"
     r"KeepWhatAMoveKeeps|OpenWorkCopy|RenameThroughHandle", r"", None, Expect("box", MOVE)),
    # The copy's handle on the work copy, whose release failed, stays open to the process's
    # end, and the work copy with it (it is never closed again); the next run overwrites it.
    ("CloseHandle", r"MoveToOutput|CopyToNewOutput", r"", None, Expect("clean", leaves=True)),
    # The move of the finished work copy.
    ("MoveFileExW", r"MoveToOutput|SplitDocumentFile", r"", None,
     Expect("box", MOVE)),
    # Handles and threads let go of at the end: a failed release is not repeated.
    ("CloseHandle|FindClose|FreeLibrary", r"", r"", None, CLEAN),
]


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


# The user's own files whose names look like the plug-in's work files, beside the
# documents: name, age in seconds, read-only, hidden. No run may change them.
LOOKALIKES = [
    ("~tl12345.tmp", 2 * 3600, False, False),
    ("~tlabcde.tmp", 20 * 60, False, False),
    ("~tl2a4c6.tmp", 3600, True, False),
    ("~tl3b5d7.tmp", 3600, False, True),
    ("~Twinleaf-1-2-1.partial", 3600, False, False),
    ("Twinleaf.tmp", 3600, False, False),
    ("dwPageSplitWork.tmp", 3600, False, False),
]
DOS_ATTRIBUTES = "user.DOSATTRIB"  # where Wine keeps the attributes Linux has no bit for
HIDDEN = b"0x2"


def file_state(path):
    """What the user sees of a file: its bytes, attributes and last-write time."""
    st = os.stat(path)
    try:
        dos = os.getxattr(path, DOS_ATTRIBUTES)
    except OSError:
        dos = None
    return sha256(path), st.st_mode, dos, st.st_mtime_ns


@dataclass
class Shape:
    name: str
    documents: dict  # file name -> page specifications, in the plug-in's order
    args: list = field(default_factory=list)
    other_volume: bool = False
    lookalikes: bool = False  # the user's look-alike files beside the documents

    @property
    def clicks_cancel(self):
        """The desk host clicks Cancel in the progress dialog, as a user does."""
        return "--cancel-after" in self.args


def shapes(other_volume, quick):
    one = Shape("one document", {"plan.xdw": ["A3L@100", "A4P@100", "A3P@100"]})
    other = [Shape("other volume", {"plan.xdw": ["A3L@100", "A4P@100"]}, other_volume=True)] if other_volume else []
    if quick:
        return [one] + other
    out = [
        one,
        Shape("two documents", {"a.xdw": ["A3L@100", "A4P@100"], "b.xdw": ["A3P@100", "A3L@100"]}),
        Shape("cancelled", {"long.xdw": ["A3L@100"] * 6}, ["--cancel-after", "1"]),
    ] + other
    # Across volumes where there is another one: the move that writes beside them.
    out.append(Shape("other volume, the user's look-alikes" if other_volume else "the user's look-alikes",
                     {"plan.xdw": ["A3L@100"]}, other_volume=other_volume, lookalikes=True))
    return out


def other_volume(folder, build):
    """The folder for the shapes on another volume: only one on another file system than the
    build folder, where a move between the two answers as one across volumes does."""
    if not folder:
        return None
    if os.path.isdir(folder) and os.stat(folder).st_dev != os.stat(build).st_dev:
        return Path(folder)
    print(f"{folder} is not another volume: the shapes on another volume are left out", flush=True)
    return None


@dataclass
class Call:
    sequence: int
    name: str
    number: int
    caller: int
    action: str
    text: str

    @property
    def key(self):
        return f"{self.name}#{self.number}"


def read_record(path):
    rows, calls = {}, []
    if not path.exists():
        return rows, calls
    for line in path.read_text(errors="replace").splitlines():
        parts = line.split(" ", 6)
        if parts[0] == "row":
            rows[parts[1]] = line.split("errors=", 1)[1].split(",")
        elif parts[0] == "call" and len(parts) >= 6:
            name, number = parts[2].split("#")
            calls.append(Call(int(parts[1]), name, int(number), int(parts[3].split("+")[1], 16),
                              parts[5], parts[6] if len(parts) > 6 else ""))
    calls.sort(key=lambda c: c.sequence)
    return rows, calls


class Symbols:
    """Names the function of a call site from the DLL's symbol table."""

    def __init__(self, dll, objdump, nm):
        dump = subprocess.run([objdump, "-p", str(dll)], capture_output=True, text=True).stdout
        self.base = int(re.search(r"ImageBase\s+([0-9a-f]+)", dump).group(1), 16)
        self.symbols = []
        nm = subprocess.run([nm, "-C", "-n", str(dll)], capture_output=True, text=True).stdout
        for line in nm.splitlines():
            m = re.match(r"([0-9a-f]+) [tT] (.*)", line)
            if m and not m.group(2).startswith("."):
                self.symbols.append((int(m.group(1), 16), m.group(2)))
        self.addresses = [a for a, _ in self.symbols]

    def function(self, rva):
        i = bisect.bisect_right(self.addresses, self.base + rva) - 1
        return self.symbols[i][1] if i >= 0 else "?"


@dataclass
class Job:
    shape: Shape
    plan: str            # the fault plan
    step: Call           # the call the plan is about
    error: str           # an error name, or "crash"
    function: str
    expect: Expect = None
    outcome: str = ""
    problems: list = field(default_factory=list)
    reached: bool = True
    record: list = field(default_factory=list)


class Sweep:
    def __init__(self, args):
        self.args = args
        self.build = Path(args.build)
        self.bin = self.build / "bin"
        self.stack = Stack(self.bin)
        self.work = Path(args.work) if args.work else self.build / ("faults-quick" if args.quick else "faults")
        self.other = other_volume(args.other_volume, self.build)
        self.symbols = Symbols(self.bin / "Twinleaf.dll", args.objdump, args.nm)
        self.lock = threading.Lock()
        self.counter = 0
        self.info_cache = {}
        self.done = 0
        self.started = time.time()
        self.label = Label(ROOT)

    def folder(self, shape, label):
        with self.lock:
            self.counter += 1
            n = self.counter
        root = (self.other if shape.other_volume else self.work) / "runs" / f"{n:05d}-{label}"
        docs = root / "documents"
        temp = self.work / "runs" / f"{n:05d}-{label}-temp"
        for p in (docs, temp):
            shutil.rmtree(p, ignore_errors=True)
            p.mkdir(parents=True)
        for name in shape.documents:
            shutil.copyfile(self.masters[shape.name] / name, docs / name)
        if shape.lookalikes:
            for name, _, _, _ in LOOKALIKES:
                shutil.copy2(self.lookalikes / name, docs / name)  # bytes, mode, attributes, times
        return root, docs, temp

    def make_lookalikes(self):
        self.lookalikes = self.work / "masters" / "lookalikes"
        self.lookalikes.mkdir(parents=True)
        now = time.time()
        for name, age, read_only, hidden in LOOKALIKES:
            path = self.lookalikes / name
            path.write_bytes(f"the user's own {name}\n".encode() * 100)
            if hidden:
                os.setxattr(path, DOS_ATTRIBUTES, HIDDEN)
            os.utime(path, (now - age, now - age))
            if read_only:
                os.chmod(path, 0o444)
        self.lookalike_states = {name: file_state(self.lookalikes / name) for name, *_ in LOOKALIKES}

    def lookalike_problems(self, shape, docs):
        if not shape.lookalikes:
            return []
        problems = []
        for name, *_ in LOOKALIKES:
            path = docs / name
            if not path.exists():
                problems.append(f"the user's {name} is gone")
            elif file_state(path) != self.lookalike_states[name]:
                problems.append(f"the user's {name} changed (bytes, attributes or time)")
        return problems

    def make_masters(self, shape_list):
        self.masters = {}
        for shape in shape_list:
            folder = self.work / "masters" / re.sub(r"\W+", "-", shape.name)
            folder.mkdir(parents=True, exist_ok=True)
            for name, pages in shape.documents.items():
                self.stack.make(folder / name, pages)
            self.masters[shape.name] = folder
        self.hashes = {(s.name, n): sha256(self.masters[s.name] / n) for s in shape_list for n in s.documents}

    def desk(self, shape, docs, temp, plan, record, log):
        run = self.stack.desk(docs, list(shape.documents), log, timeout=DESK_TIMEOUT_S, plan=plan,
                              record=record, temp=temp, args=shape.args)
        return run.status, run.lines

    def pages(self, path):
        digest = sha256(path)
        if digest not in self.info_cache:
            self.info_cache[digest] = self.stack.pages(path)
        return self.info_cache[digest]

    def observe(self, shape, status, lines, docs, window=False):
        """The outcome class of a run, and what is wrong with the folder it left: anything
        but the sources, the user's look-alikes as they were and whole outputs; and where
        `window` (after a crash), the empty partial that a move across volumes onto a volume
        without links leaves when the process ends between the partial's creation and its
        delete disposition (under Wine every volume answers that it makes no links)."""
        problems = self.lookalike_problems(shape, docs)
        boxes = [l for l in lines if l.startswith("message box ")]
        outputs = {}
        lookalikes = {name for name, *_ in LOOKALIKES} if shape.lookalikes else set()
        for p in sorted(docs.iterdir()):
            if p.name in shape.documents or p.name in lookalikes:
                continue
            if window and p.name.endswith(".partial") and OUTPUT.match(p.name[:-len(".partial")]) \
                    and p.stat().st_size == 0:
                continue
            m = OUTPUT.match(p.name)
            source = m and next((d for d in shape.documents if d.lower() == (m.group("stem") + m.group("ext")).lower()), None)
            if not source:
                problems.append(f"left in the documents' folder: {p.name}")
                continue
            pages = self.pages(p)
            if pages != split_sizes(shape.documents[source]):
                problems.append(f"{p.name}: not a whole output ({'unreadable' if pages is None else len(pages)} pages)")
            outputs.setdefault(source, []).append(p.name)
        for name in shape.documents:
            if sha256(docs / name) != self.hashes[(shape.name, name)]:
                problems.append(f"source {name} changed")
        return boxes, outputs, problems

    def classify(self, shape, lines, boxes, outputs, made_before):
        made = [d for d in shape.documents if len(outputs.get(d, [])) > made_before.get(d, 0)]
        if any(l == "result: 0" for l in lines):
            return "no run"
        if boxes:
            return "box"
        if len(made) == len(shape.documents):
            return "all"
        if not made and not any(l.startswith("progress dialog: Cancel pressed") for l in lines) and \
                not any(l.startswith("split-method dialog answered") for l in lines):
            return "none"
        return "cancelled" if any(l.startswith("progress dialog: Cancel pressed") for l in lines) else "some"

    def check_alive(self, status, lines, problems, what):
        if status != 0:
            problems.append(f"{what}: desk exit status {status}")
            problems.extend(f"{what}: {l}" for l in lines if l.startswith(("timed out", "gave up")))
        if lines.count("F5") != 1 and not any(l == "result: 0" for l in lines):
            problems.append(f"{what}: {lines.count('F5')} F5 lines")
        if any("Unhandled" in l or l.startswith("wine: ") for l in lines):
            problems.append(f"{what}: " + next(l for l in lines if "Unhandled" in l or l.startswith("wine: ")))

    def check_left(self, lines, problems, what, allowed_handles=0):
        counts = left_counts(lines)
        if counts is None:
            if not any(l == "result: 0" for l in lines):
                problems.append(f"{what}: no count of what the run left")
            return
        base = self.baseline
        if counts[0] > base[0] + allowed_handles or counts[1] > base[1] or counts[2] > base[2]:
            problems.append(f"{what}: left handles {counts[0]}, windows {counts[1]}, threads {counts[2]} "
                            f"(a run without a fault leaves {base[0]}, {base[1]}, {base[2]})")

    @staticmethod
    def expectation(call, function):
        for names, func, text, number, expect in RULES:
            if re.fullmatch(names, call.name) and re.search(func, function) and re.search(text, call.text) \
                    and number in (None, call.number):
                return expect
        return None

    def run_job(self, job):
        shape = job.shape
        root, docs, temp = self.folder(shape, "fault")
        record = root / "record.txt"
        status, lines = self.desk(shape, docs, temp, job.plan, record, root / "fault.log")
        _, calls = read_record(record)
        job.record = calls
        fired = [c for c in calls if c.key == job.step.key and c.name == job.step.name and c.action != "pass"]
        # A release that failed is never repeated: what it held (a handle, a work file kept
        # open) stays to the process's end, whichever step of the plan failed it.
        closes = any(f"{name}#" in job.plan for name in ("CloseHandle", "FindClose", "FreeLibrary", "ReleaseMutex"))
        job.reached = bool(fired)
        p = job.problems
        boxes, outputs, folder_problems = self.observe(shape, status, lines, docs, window=job.error == "crash")
        if job.error == "crash":
            if job.reached and status != CRASH_EXIT:
                p.append(f"desk exit status {status} after a planned crash")
            job.outcome = "crash" if job.reached else "not reached"
            if not job.reached:
                self.check_alive(status, lines, p, "run")
            # Right after the crash, with no later run's help: what the system removes
            # when the process ends is gone, and nothing else is there.
            p.extend("right after the crash: " + x for x in folder_problems)
        else:
            unloaded = status == NO_PLUGIN_EXIT and job.reached and job.expect is not None \
                and job.expect.kind == "unloaded"
            if not unloaded:
                self.check_alive(status, lines, p, "run")
            p.extend(folder_problems)
            kind = "unloaded" if unloaded else self.classify(shape, lines, boxes, outputs, {})
            # The document's name in a message is left out, so runs on other documents count together.
            job.outcome = kind if kind != "box" else "box: " + re.sub(
                r"^.+?のページ分割", "…のページ分割", boxes[0].split(": ", 1)[-1])
            if job.reached:
                self.check_outcome(job, kind, boxes, lines)
            if not unloaded:
                self.check_left(lines, p, "run", allowed_handles=1 if closes else 0)
        if job.error != "crash" and job.reached and job.expect and not job.expect.leaves and not closes:
            left = sorted(x.name for x in temp.iterdir())
            if left:
                p.append(f"left in the temporary folder by the run: {left}")
        # The next run, without a fault, in the same folders.
        before = {d: len(v) for d, v in outputs.items()}
        status2, lines2 = self.desk(shape, docs, temp, "", root / "next-record.txt", root / "next.log")
        self.check_alive(status2, lines2, p, "next run")
        boxes2, outputs2, folder_problems2 = self.observe(shape, status2, lines2, docs, window=job.error == "crash")
        p.extend("next run: " + x for x in folder_problems2)
        kind2 = self.classify(shape, lines2, boxes2, outputs2, before)
        if boxes2:
            p.append("next run: " + boxes2[0])
        elif kind2 != self.clean_kind[shape.name]:
            p.append(f"next run: {kind2}, without a fault {self.clean_kind[shape.name]}")
        self.check_left(lines2, p, "next run")
        left = sorted(x.name for x in temp.iterdir())
        if left:
            p.append(f"left in the temporary folder after the next run: {left}")
        with self.lock:
            self.done += 1
            if self.args.verbose or p:
                print(f"  [{self.done}/{self.total}] {shape.name}: {job.plan} -> {job.outcome}"
                      + (f"; PROBLEMS: {p}" if p else ""), flush=True)
        if not p and not self.args.keep:
            shutil.rmtree(root, ignore_errors=True)
            shutil.rmtree(temp, ignore_errors=True)
        return job

    def check_outcome(self, job, kind, boxes, lines):
        expect, p = job.expect, job.problems
        if expect is None:
            p.append(f"no outcome known for {job.step.name} in {job.function} ({job.step.text})")
            return
        clean = self.clean_kind[job.shape.name]
        wanted = {clean if k == "clean" else k for k in (expect.kind,) + expect.also}
        if expect.cancel_holds and job.shape.clicks_cancel:
            wanted = {"cancelled"}
        if expect.kind == "box-silent":
            # The message of the step before could not be shown: nothing shown, the run
            # stopped all the same.
            if boxes:
                p.append(f"a message shown: {boxes[0]}")
            return
        if expect.kind == "box":
            if kind == "no run" and expect.owner == "desk" and boxes:
                kind = "box"
            if kind in expect.also:
                return
            if kind != "box":
                p.append(f"outcome {kind}, expected the message {expect.text}")
                return
            if len(boxes) != 1:
                p.append(f"{len(boxes)} message boxes: {boxes}")
            text = boxes[0].split(": ", 1)[-1].replace("\n", " ")
            owner = re.match(r"message box \[(\w+)\]", boxes[0]).group(1)
            m = re.search(expect.text, text)
            if not m or owner != expect.owner:
                p.append(f"message {boxes[0]}, expected [{expect.owner}] {expect.text}")
            elif "code" in m.groupdict() and job.error != "crash":
                code = {"ERROR_ACCESS_DENIED": 5, "ERROR_SHARING_VIOLATION": 32, "ERROR_DISK_FULL": 112,
                        "ERROR_PATH_NOT_FOUND": 3, "ERROR_FILE_NOT_FOUND": 2, "ERROR_ALREADY_EXISTS": 183,
                        # A name taken shows the rename's code whichever step found it.
                        "ERROR_FILE_EXISTS": 183}.get(job.error)
                if code is not None and int(m.group("code")) != code:
                    p.append(f"message code {m.group('code')}, the call failed with {code}")
            return
        if kind not in wanted:
            p.append(f"outcome {kind}" + (f" ({boxes[0]})" if boxes else "") + f", expected {' or '.join(sorted(wanted))}")

    def record_shape(self, shape):
        root, docs, temp = self.folder(shape, "record")
        record = root / "record.txt"
        status, lines = self.desk(shape, docs, temp, "", record, root / "record.log")
        rows, calls = read_record(record)
        boxes, outputs, problems = self.observe(shape, status, lines, docs)
        kind = self.classify(shape, lines, boxes, outputs, {})
        self.check_alive(status, lines, problems, "record run")
        if boxes:
            problems.append("record run: " + boxes[0])
        if list(temp.iterdir()):
            problems.append(f"record run left {[x.name for x in temp.iterdir()]} in the temporary folder")
        return rows, calls, kind, problems, left_counts(lines)

    def jobs_for(self, shape, rows, calls, plan_prefix=""):
        jobs = []
        for call in calls:
            function = self.symbols.function(call.caller)
            for error in rows.get(call.name, []) + ["crash"]:
                plan = plan_prefix + f"{call.key}={error}"
                job = Job(shape, plan, call, error, function)
                job.expect = self.expectation(call, function)
                jobs.append(job)
        return jobs

    def persistent_jobs(self, shape, calls):
        """A call that fails every time it is made, where one that fails once is made again."""
        jobs = []
        for name, error in PERSISTENT:
            first = next((c for c in calls if c.name == name), None)
            if first:
                job = Job(shape, f"{name}#1-100000={error}", first, f"{error}, every call",
                          self.symbols.function(first.caller))
                job.expect = self.expectation(first, job.function)
                jobs.append(job)
        return jobs

    def run(self):
        shape_list = [s for s in shapes(self.other is not None, self.args.quick)
                      if re.search(self.args.shapes, s.name)]
        shutil.rmtree(self.work, ignore_errors=True)
        if self.other:
            shutil.rmtree(self.other / "runs", ignore_errors=True)
        self.work.mkdir(parents=True)
        self.make_masters(shape_list)
        self.make_lookalikes()
        self.shape_list = shape_list
        self.clean_kind, jobs, setup_problems, self.baseline = {}, [], [], (0, 0, 0)
        baselines = []
        steps, redirected, quick_taken = set(), set(), set()
        for shape in shape_list:
            rows, calls, kind, problems, left = self.record_shape(shape)
            self.clean_kind[shape.name] = kind
            setup_problems += [f"{shape.name}: {x}" for x in problems]
            if left:
                baselines.append(left)
            print(f"{shape.name}: {len(calls)} calls of the plug-in's own, outcome without a fault: {kind}", flush=True)
            redirected |= set(rows)
            # Every step of the sequence needs a rule, also those the quick form leaves out.
            unruled = {(c.name, self.symbols.function(c.caller)) for c in calls
                       if self.expectation(c, self.symbols.function(c.caller)) is None}
            setup_problems += [f"{shape.name}: no rule for {name} in {function}" for name, function in sorted(unruled)]
            shape_jobs = self.jobs_for(shape, rows, calls)
            if self.args.quick:
                # Each step in the first shape that makes it; the persistent ones in the first.
                shape_jobs = quick_jobs(shape_jobs, quick_taken)
            if not self.args.quick or shape is shape_list[0]:
                shape_jobs += self.persistent_jobs(shape, calls)
            shape_jobs = [j for j in shape_jobs if re.fullmatch(self.args.calls, j.step.name)]
            jobs += shape_jobs
            steps |= {(j.step.name, j.function, j.step.caller) for j in shape_jobs}
        self.redirected = redirected
        if redirected:
            setup_problems += [f"a rule names {name}, which the hook does not fail in the plug-in: it never fires"
                               for name in sorted(rule_calls() - redirected)]
        # What one run without a fault leaves (what Wine sets up on first use, the same every run).
        self.baseline = tuple(max(b[i] for b in baselines) for i in range(3)) if baselines else (0, 0, 0)
        self.total = len(jobs)
        print(f"{len(jobs)} runs, each followed by a run without a fault, {self.args.jobs} at once", flush=True)
        with concurrent.futures.ThreadPoolExecutor(self.args.jobs) as pool:
            done = list(pool.map(self.run_job, jobs))
            # The calls a failed step's path adds: failed and crashed too, after the step.
            second = []
            for job in done:
                if job.error == "crash" or not job.reached:
                    continue
                for name, errors, expect in FOLLOW_UPS:
                    added = [c for c in job.record if c.name == name]
                    if not added or any(j.shape is job.shape and j.plan.startswith(f"{job.plan};{name}#")
                                        for j in second):
                        continue
                    first = added[0]
                    for error in errors + ["crash"]:
                        j = Job(job.shape, f"{job.plan};{first.key}={error}", first, error,
                                self.symbols.function(first.caller))
                        j.expect = None if error == "crash" else (expect or job.expect)
                        j.parent = job
                        second.append(j)
                    steps.add((first.name, self.symbols.function(first.caller), first.caller))
            if self.args.quick:
                second = second[:1]
            self.total += len(second)
            done += list(pool.map(self.run_job, second))
        return self.report(done, setup_problems, steps)

    def report(self, jobs, setup_problems, steps):
        table = {}
        for j in jobs:
            key = (j.step.name, j.error)
            t = table.setdefault(key, {"runs": 0, "outcomes": {}, "problems": 0, "not reached": 0})
            t["runs"] += 1
            t["outcomes"][j.outcome] = t["outcomes"].get(j.outcome, 0) + 1
            t["problems"] += 1 if j.problems else 0
            t["not reached"] += 0 if j.reached else 1
        rows = ["| call | error or crash | runs | outcomes | problems |", "|---|---|---|---|---|"]
        for (call, error), t in sorted(table.items()):
            outcomes = ", ".join(f"{k} {v}" for k, v in sorted(t["outcomes"].items()))
            rows.append(f"| {call} | {error} | {t['runs']} | {outcomes} | {t['problems']} |")
        print()
        print("\n".join(rows))
        bad = [j for j in jobs if j.problems]
        # A call made once per pass of a loop that waits (the Cancel wait serves each sent
        # message) is made a varying number of times: a number the run did not reach is
        # covered when the same step (call site) failed with the same error at another.
        reached = {(j.shape.name, j.step.name, j.step.caller, j.error) for j in jobs if j.reached}
        unreached = [j for j in jobs if not j.reached
                     and (j.shape.name, j.step.name, j.step.caller, j.error) not in reached]
        covered = [j for j in jobs if not j.reached and j not in unreached]
        print()
        for p in setup_problems:
            print(f"PROBLEM: {p}")
        for j in bad:
            print(f"PROBLEM: {j.shape.name}: {j.plan} ({j.function}; {j.step.text}): {'; '.join(j.problems)}")
        for j in unreached:
            print(f"PROBLEM: not reached, and the step not failed at another number: {j.shape.name}: {j.plan}")
        for j in covered:
            print(f"not reached (its step failed at another number): {j.shape.name}: {j.plan}")
        minutes = (time.time() - self.started) / 60
        totals = (f"{len(jobs)} runs (each followed by a run without a fault) in {minutes:.1f} min, "
                  f"{len({(j.shape.name, j.step.key) for j in jobs})} calls of the shapes' sequences, "
                  f"{len(steps)} distinct steps (call sites), {len(covered) + len(unreached)} not reached "
                  f"({len(covered)} of them covered at another number), "
                  f"{len(bad) + len(setup_problems) + len(unreached)} problems")
        print(totals)
        # Rows of the table that no shape's run makes, so that the table says what it leaves out.
        unmade = sorted(self.redirected - {j.step.name for j in jobs})
        unmade_line = ""
        if unmade and self.args.calls == ".*" and not self.args.quick and not self.args.shapes:
            unmade_line = f"Calls the plug-in imports and the hook fails, but no run of these shapes makes: " \
                          f"{', '.join(unmade)}."
            print(unmade_line)
        table_file = self.build / ("faults-quick.md" if self.args.quick else "faults.md")
        shapes_line = "Shapes: " + "; ".join(s.name for s in self.shape_list) + "."
        write_table(table_file, "The fault sweep" + (" (quick)" if self.args.quick else ""), self.label,
                    [shapes_line, "", totals + ".", ""] + ([unmade_line, ""] if unmade_line else []) + rows)
        print(f"table: {table_file}")
        return 0 if not bad and not setup_problems and not unreached else 1


# Calls that the product makes again when they fail once, failed every time as well: an
# exit code that can never be read must not keep the progress dialog open.
PERSISTENT = [("GetExitCodeThread", "ERROR_INVALID_HANDLE")]

# Calls that only a failed step's path makes, failed with these errors and crashed at
# their first call, after the step; the outcome given here, or the failed step's own. The
# failure's message box: the message cannot be shown, so nothing is shown, the run stopped
# all the same. The progress dialog's wait for the worker's end where its timer could not
# be set: a wait that fails is asked again, and the dialog still closes at the worker's end.
FOLLOW_UPS = [
    ("MessageBoxW", ["ERROR_NOT_ENOUGH_MEMORY"], Expect("box-silent")),
    ("MsgWaitForMultipleObjectsEx", ["ERROR_INVALID_HANDLE"], None),
]

# The quick form, in the test command: the first call of each step here, by call,
# function and argument, failed with the first error of its row (and crashed where
# marked). The first steps are one of each kind; the last ones are where the sweep found
# faults that are mended now.
QUICK_STEPS = [
    ("CopyFileA", r"SplitDocumentFile", r"", False),
    ("SetFileAttributesA", r"SplitDocumentFile", r"", False),
    ("SetFileInformationByHandle", r"DeleteWorkFile", r"", False),
    ("FindFirstFileW", r"FileExists|SplitDocumentFile", r"-A3分割", False),
    ("MoveFileExW", r"", r"", True),
    ("CreateMutexW", r"", r"", False),
    ("CreateEventW", r"", r"", False),
    ("CreateThread", r"AfxBeginThread", r"", False),
    # The module state, made once per process: its module now comes from the link, and
    # its activation context may fail without taking the dialogs with it.
    ("GetModuleFileNameW", r"AfxGetStaticModuleState", r"", False),
    # The refresh key that the desk's queue refused.
    ("PostMessageW", r"CommandThreadProc|PostRefreshKey", r"", False),
    # An output name part that did not convert back.
    ("MultiByteToWideChar", r"FromSystemCodePage", r"^[^\\]+$", False),
    # The progress dialog's timer that could not be set.
    ("SetTimer", r"", r"", False),
    # The progress dialog's bar that could not be bound (the first dialog's control).
    ("GetDlgItem", r"DDX_Control", r"", False),
    # The temporary folder's identity, and the copy across volumes (where there is another
    # volume): its reads and writes, its flush and the work copy's information.
    ("GetFileInformationByHandle", r"LockName|SplitDocumentFile", r"", False),
    ("GetFileInformationByHandle", r"OpenWorkCopy|CopyToNewOutput|MoveToOutput", r"", False),
    ("ReadFile", r"", r"", False),
    ("WriteFile", r"", r"", True),
    ("FlushFileBuffers", r"", r"", False),
]


def rule_calls():
    """Every call that a rule, a quick step or a persistent failure names."""
    names = {name for rule in RULES for name in rule[0].split("|")}
    names |= {name for step in QUICK_STEPS for name in step[0].split("|")}
    return names | {name for name, _ in PERSISTENT} | {name for name, *_ in FOLLOW_UPS}


def quick_jobs(jobs, taken):
    """The jobs of the quick steps not yet `taken` by an earlier shape; adds those found."""
    kept = []
    for i, (names, function, text, crash) in enumerate(QUICK_STEPS):
        matching = [j for j in jobs if re.fullmatch(names, j.step.name) and re.search(function, j.function)
                    and re.search(text, j.step.text)]
        if i in taken or not matching:
            continue
        taken.add(i)
        first = matching[0].step.key
        kept += [j for j in matching if j.step.key == first and j.error != "crash"][:1]
        kept += [j for j in matching if j.step.key == first and j.error == "crash"][:1 if crash else 0]
    return kept


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", help="folder for the runs (default <build>/faults)")
    ap.add_argument("--other-volume", help="a folder on another volume than the work folder")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2)))
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--shapes", default="", help="only the shapes whose names match this pattern")
    ap.add_argument("--calls", default=".*", help="only the calls whose names match this pattern")
    ap.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    ap.add_argument("--nm", default="i686-w64-mingw32-nm")
    ap.add_argument("--keep", action="store_true", help="keep the folders of every run")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    sys.exit(Sweep(args).run())


if __name__ == "__main__":
    main()

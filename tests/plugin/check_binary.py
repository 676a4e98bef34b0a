#!/usr/bin/env python3
"""Checks the plug-in DLL's export and import tables (as `objdump -p` shows them) and
its resources (read from the file itself).

    check_binary.py OBJDUMP DLL exports   -- exactly the fourteen exports, names and ordinals
    check_binary.py OBJDUMP DLL imports   -- XDWAPI.dll's close call taken by ordinal 23 only
    check_binary.py OBJDUMP DLL version V -- one Japanese version resource for version V;
                                             every other resource Japanese, ids as made
    check_binary.py OBJDUMP DLL windows [GUIDE]
                                          -- every Windows import known, the oldest Windows
                                             that has them all is the one the PE header
                                             names and the one the guide states

Exits 0 when the DLL is as expected, 1 with a list of differences otherwise.
"""

import os
import re
import struct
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


# The oldest Windows whose system DLLs export each function the plug-in imports, as the
# functions' documentation gives it (Windows 2000 stands for "2000 or older"). An import
# missing here fails the check: a new one must be looked up and added.
WINDOWS_NAMES = {(5, 0): "Windows 2000", (5, 1): "Windows XP", (6, 0): "Windows Vista",
                 (6, 1): "Windows 7"}
OLDEST_WINDOWS = {
    (5, 0): {
        "kernel32.dll": """CloseHandle CopyFileA CreateEventA CreateEventW CreateFileA CreateFileW
            CreateHardLinkW lstrcmpiA
            CreateMutexW CreateSemaphoreA CreateThread DeleteCriticalSection DeleteFileA
            DeleteFileW DuplicateHandle EnterCriticalSection FindClose FindFirstFileW
            FlushFileBuffers GetFileInformationByHandle ReadFile TlsFree WriteFile
            FindNextFileW FindResourceW FreeLibrary FreeLibraryAndExitThread
            GetCurrentProcess GetCurrentProcessId GetCurrentThread GetCurrentThreadId
            GetExitCodeThread GetFileAttributesA GetFileTime GetHandleInformation GetLastError
            GetModuleFileNameW GetModuleHandleA GetModuleHandleW GetProcAddress
            GetProcessAffinityMask GetSystemTimeAsFileTime GetTempPathA GetTempPathW
            GetThreadContext GetThreadPriority InitializeCriticalSection IsDBCSLeadByte
            IsDBCSLeadByteEx IsDebuggerPresent LeaveCriticalSection LoadLibraryA LoadLibraryW
            LoadResource LockResource MoveFileExW MoveFileW MultiByteToWideChar OpenProcess
            OutputDebugStringA RaiseException ReleaseMutex ReleaseSemaphore ResetEvent
            ResumeThread SetEvent SetFileAttributesA SetFileAttributesW SetLastError
            SetProcessAffinityMask SetThreadContext SetThreadPriority SizeofResource Sleep
            SuspendThread TerminateThread TlsAlloc TlsGetValue TlsSetValue
            TryEnterCriticalSection VirtualProtect VirtualQuery WaitForMultipleObjects
            WaitForSingleObject WideCharToMultiByte""",
        "user32.dll": """CharUpperBuffW CreateDialogIndirectParamW DefDlgProcW DefWindowProcW
            DestroyWindow DispatchMessageW EnableMenuItem EnableWindow GetAncestor GetDlgItem
            GetMessageW GetSystemMenu GetWindowLongW IsDialogMessageW IsWindow IsWindowEnabled
            KillTimer LoadIconW LoadImageW MessageBoxW MsgWaitForMultipleObjects
            MsgWaitForMultipleObjectsEx PeekMessageW
            PostMessageW PostQuitMessage PostThreadMessageW SendMessageW SetTimer
            SetWindowLongW ShowWindow TranslateMessage wsprintfW""",
        "comctl32.dll": "InitCommonControlsEx",
        "shlwapi.dll": "PathFindExtensionW PathFindFileNameW",
        "msvcrt.dll": """__mb_cur_max _amsg_exit _beginthreadex _close _endthreadex _errno
            _initterm _iob _lock _read _setjmp3 _strdup _ultoa _unlock _vsnwprintf abort atoi
            calloc exit fflush fprintf fputc fputs fputwc free fwprintf fwrite localeconv
            longjmp malloc memchr memcmp memcpy memmove memset printf realloc setlocale strchr
            strcmp strerror strlen strncmp vfprintf wcslen""",
    },
    (5, 1): {
        "kernel32.dll": """ActivateActCtx CreateActCtxW DeactivateActCtx ReleaseActCtx
            AddVectoredExceptionHandler RemoveVectoredExceptionHandler GetModuleHandleExW""",
        "msvcrt.dll": "_vscwprintf",
    },
    (6, 0): {
        "kernel32.dll": """GetTickCount64 SetFileInformationByHandle FlsAlloc FlsFree
            FlsGetValue FlsSetValue GetFinalPathNameByHandleA GetVolumeInformationByHandleW""",
    },
}
# The document API's library comes with the desk, not with Windows.
NOT_WINDOWS = {DOCUMENT_API}


def oldest_windows(table):
    """{(dll, function): version} of OLDEST_WINDOWS."""
    known = {}
    for version, dlls in table.items():
        for dll, names in dlls.items():
            for name in names.split():
                known[(dll, name)] = version
    return known


def header_versions(text):
    """{field: value} of the PE header's OS and subsystem version fields."""
    return {f"{m.group(1)}{m.group(2)}": int(m.group(3)) for m in re.finditer(
        r"^(Major|Minor)(OSystem|Subsystem)Version\s+(\d+)", text, re.M)}


def check_windows(text, guide=None):
    """The differences, and the oldest Windows that can load the DLL."""
    known = oldest_windows(OLDEST_WINDOWS)
    problems = []
    needed = (0, 0)
    needing = []
    for dll, table in imports(text).items():
        if dll in NOT_WINDOWS:
            continue
        for ordinal, member in table:
            if member is None:
                problems.append(f"{dll} is imported by ordinal {ordinal}, which the table cannot judge")
                continue
            version = known.get((dll, member))
            if version is None:
                problems.append(f"{dll} {member} is not in the table of the oldest Windows")
                continue
            if version > needed:
                needed, needing = version, []
            if version == needed:
                needing.append(member)
    fields = header_versions(text)
    for kind in ("OSystem", "Subsystem"):
        header = (fields.get(f"Major{kind}"), fields.get(f"Minor{kind}"))
        if header != needed:
            problems.append(f"the PE header's {kind} version is {header[0]}.{header[1]}, but "
                            f"the imports need {needed[0]}.{needed[1]}")
    name = WINDOWS_NAMES.get(needed, f"Windows {needed[0]}.{needed[1]}")
    if guide is not None:
        with open(guide, encoding="utf-8") as f:
            if f"{name} 以降" not in f.read():
                problems.append(f"the guide does not state '{name} 以降'")
    return problems, {"oldest Windows": name, "needed for": " ".join(sorted(needing))}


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


JAPANESE = 1041
UTF16 = 1200
RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION = 3, 5, 14, 16
# The resources the plug-in is made with, besides its version: the two dialogs and the
# two command icons (whose images the resource compiler numbers itself).
NAMED_RESOURCES = {(RT_DIALOG, 21004), (RT_DIALOG, 21005),
                   (RT_GROUP_ICON, 21000), (RT_GROUP_ICON, 21002)}
VERSION_ID = 1
COMMAND_NAME = "A3ページの分割"


def resources(image):
    """[(type, name, language, bytes)] of a PE image; names and types that are strings
    come as str, numbers as int."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x10B:
        raise ValueError("not a 32-bit image")
    root_rva, root_size = struct.unpack_from("<II", image, optional + 96 + 2 * 8)
    table = []
    for i in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", image,
                                                      optional + optional_size + 40 * i + 8)
        table.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in table:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} outside every section")

    if root_size == 0:
        return []
    root = offset(root_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, root + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, root + directory + 16 + 8 * i)
            if name & 0x80000000:
                at = root + (name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", image, at)[0]
                name = image[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            yield name, target

    found = []
    for kind, types in entries(0):
        for name, names in entries(types & 0x7FFFFFFF):
            for language, leaf in entries(names & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", image, root + leaf)
                at = offset(rva)
                found.append((kind, name, language, image[at:at + size]))
    return found


def version_nodes(data, at=0, end=None):
    """The VS_VERSIONINFO tree: [(key, value bytes or str, children)]."""
    end = len(data) if end is None else end
    nodes = []
    while at + 6 <= end:
        length, value_length, text = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        if text:
            value = data[value_at:value_at + 2 * value_length].decode("utf-16-le")
            value = value.rstrip("\0")
            value_end = value_at + 2 * value_length
        else:
            value = data[value_at:value_at + value_length]
            value_end = value_at + value_length
        children = version_nodes(data, (value_end + 3) & ~3, at + length)
        nodes.append((key, value, children))
        at = (at + length + 3) & ~3
    return nodes


def version_info(data):
    """(fixed file and product version as 4-tuples, {(language, code page): strings},
    [(language, code page)] of the translation list) of one version resource."""
    (key, fixed, children), = version_nodes(data)
    if key != "VS_VERSION_INFO" or len(fixed) != 52:
        raise ValueError("not a version resource")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        raise ValueError("version resource without its signature")

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    tables = {}
    translations = []
    for key, value, grandchildren in children:
        if key == "StringFileInfo":
            for block, _, strings in grandchildren:
                pair = (int(block[:4], 16), int(block[4:], 16))
                tables[pair] = {name: text for name, text, _ in strings}
        elif key == "VarFileInfo":
            for name, pairs, _ in grandchildren:
                if name == "Translation":
                    translations += list(struct.iter_unpack("<HH", pairs))
    return quad(file_ms, file_ls), quad(product_ms, product_ls), tables, translations


def check_version(found, version, dll_name):
    expected_quad = tuple(int(part) for part in version.split(".")) + (0,)
    problems = []
    versions = [(name, language, data) for kind, name, language, data in found
                if kind == RT_VERSION]
    if len(versions) != 1:
        return [f"{len(versions)} version resources, expected 1"], None
    name, language, data = versions[0]
    if name != VERSION_ID:
        problems.append(f"version resource has id {name}, expected {VERSION_ID}")
    if language != JAPANESE:
        problems.append(f"version resource in language {language}, expected {JAPANESE}")
    file_version, product_version, tables, translations = version_info(data)
    for label, quad in (("file", file_version), ("product", product_version)):
        if quad != expected_quad:
            problems.append(f"{label} version {quad}, expected {expected_quad}")
    if translations != [(JAPANESE, UTF16)]:
        problems.append(f"translations {translations}, expected [({JAPANESE}, {UTF16})]")
    strings = tables.get((JAPANESE, UTF16))
    if strings is None or len(tables) != 1:
        problems.append(f"string tables {sorted(tables)}, expected only ({JAPANESE}, {UTF16})")
        return problems, None
    expected = {"FileVersion": version, "ProductVersion": version, "ProductName": "Twinleaf",
                "InternalName": "Twinleaf", "OriginalFilename": dll_name}
    for field, value in expected.items():
        if strings.get(field) != value:
            problems.append(f"{field} is {strings.get(field)!r}, expected {value!r}")
    if COMMAND_NAME not in strings.get("FileDescription", ""):
        problems.append(f"FileDescription {strings.get('FileDescription')!r} does not name "
                        f"the command {COMMAND_NAME}")
    return problems, strings


def check_other_resources(found):
    problems = []
    named = set()
    for kind, name, language, _ in found:
        if kind == RT_VERSION:
            continue
        if language != JAPANESE:
            problems.append(f"resource {kind}/{name} in language {language}")
        if kind != RT_ICON:
            named.add((kind, name))
    for kind, name in sorted(named - NAMED_RESOURCES, key=str):
        problems.append(f"unexpected resource {kind}/{name}")
    for kind, name in sorted(NAMED_RESOURCES - named):
        problems.append(f"missing resource {kind}/{name}")
    return problems


def check_resources(dll, version):
    with open(dll, "rb") as f:
        found = resources(f.read())
    problems, strings = check_version(found, version, os.path.basename(dll))
    problems += check_other_resources(found)
    return problems, strings


def check(objdump, dll, what, version=None):
    """The differences found by one check, and what the version and Windows checks found."""
    if what == "version":
        return check_resources(dll, version)
    # The table headings are read in English: objdump translates them for other locales.
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C")).stdout
    if what == "windows":
        return check_windows(text, version)
    return (check_exports(text) if what == "exports" else check_imports(text)), None


def main():
    objdump, dll, what = sys.argv[1:4]
    problems, strings = check(objdump, dll, what, *sys.argv[4:5])
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print(f"{what} of {dll}: as expected")
    for field, value in sorted((strings or {}).items()):
        print(f"  {field}: {value}")


if __name__ == "__main__":
    main()

// The rows of the plug-in's own calls, their wrappers, the plan and the record.
#include "import_faults.h"

#include "imports.h"

#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <type_traits>

namespace importfaults {
namespace {

// What kind of call a row is; it gives the errors the call is failed with.
enum class Kind { File, FileCreate, Object, Wait, Close, Conversion };

// Pairs an error code with the name used for it in the plan and in the record.
struct ErrorName {
  DWORD code;
  const char* name;
};

// Read both ways: ParseError turns a name into its code, ErrorText a code into its name. Every
// code that KindErrors returns must have a row here, because Install builds a std::string from
// ErrorText's result, which must not be null.
const ErrorName kErrorNames[] = {
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION"},
    {ERROR_DISK_FULL, "ERROR_DISK_FULL"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS"},
    {ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
    {ERROR_NO_UNICODE_TRANSLATION, "ERROR_NO_UNICODE_TRANSLATION"},
};

// The errors of each kind: every file call fails as a denied, shared, full or missing
// path would make it; one that reads can find no file, one that creates or moves can
// find its target taken; the others fail as they do when memory runs out or their
// handle is bad, with the call's own failure value.
std::vector<DWORD> KindErrors(Kind kind) {
  switch (kind) {
    case Kind::File:
      return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL,
              ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND};
    case Kind::FileCreate:
      return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL,
              ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_ALREADY_EXISTS,
              ERROR_FILE_EXISTS};
    case Kind::Object: return {ERROR_NOT_ENOUGH_MEMORY};
    case Kind::Wait:
    case Kind::Close: return {ERROR_INVALID_HANDLE};
    case Kind::Conversion: return {ERROR_NO_UNICODE_TRANSLATION};
  }
  // None of the enumerators gets here; each has its case above.
  return {};
}

// The word written after "kind=" in the row lines of the record.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::File: return "file";
    case Kind::FileCreate: return "file-create";
    case Kind::Object: return "object";
    case Kind::Wait: return "wait";
    case Kind::Close: return "close";
    case Kind::Conversion: return "conversion";
  }
  return "?";
}

struct Row {
  const char* dll;
  const char* name;
  Kind kind;
  std::uintptr_t failure;  // the call's own failure value
  int textArgument;        // the argument written to the record, -1 for none
  void* wrapper;
  void* original = nullptr;
  volatile LONG calls = 0;
};

#define KERNEL32 "KERNEL32.dll"
#define USER32 "USER32.dll"
#define COMCTL32 "COMCTL32.dll"
#define SHLWAPI "SHLWAPI.dll"
#define XDWAPI "XDWAPI.dll"
#define MSVCRT "msvcrt.dll"
#define FAILURE(value) (std::uintptr_t)(value)

// One row per call the plug-in imports that the sweep fails: its DLL, its kind, the value
// it returns on failure and the argument (a path, a text) that names the step in the
// record. Every other call it imports is in kLeftOut below, with the reason; the fault
// table test holds the two lists against the DLL's import table.
#define IMPORT_ROWS(X)                                                          \
  X(KERNEL32, CopyFileA, FileCreate, FALSE, 0)                                  \
  X(KERNEL32, MoveFileExW, FileCreate, FALSE, 0)                                \
  X(KERNEL32, CreateFileA, FileCreate, INVALID_HANDLE_VALUE, 0)                 \
  X(KERNEL32, CreateFileW, FileCreate, INVALID_HANDLE_VALUE, 0)                 \
  X(KERNEL32, CreateHardLinkW, FileCreate, FALSE, 0)                            \
  X(KERNEL32, DeleteFileW, File, FALSE, 0)                                      \
  X(KERNEL32, GetFileAttributesA, File, INVALID_FILE_ATTRIBUTES, 0)             \
  X(KERNEL32, SetFileAttributesA, File, FALSE, 0)                               \
  X(KERNEL32, ReadFile, File, FALSE, -1)                                        \
  X(KERNEL32, WriteFile, File, FALSE, -1)                                       \
  X(KERNEL32, FlushFileBuffers, File, FALSE, -1)                                \
  X(KERNEL32, GetFileInformationByHandle, File, FALSE, -1)                      \
  X(KERNEL32, GetFinalPathNameByHandleA, File, 0, -1)                           \
  X(KERNEL32, GetVolumeInformationByHandleW, File, FALSE, -1)                   \
  X(KERNEL32, SetFileInformationByHandle, File, FALSE, -1)                      \
  X(KERNEL32, FindFirstFileW, File, INVALID_HANDLE_VALUE, 0)                    \
  X(KERNEL32, FindClose, Close, FALSE, -1)                                      \
  X(KERNEL32, GetTempPathA, File, 0, -1)                                        \
  X(KERNEL32, GetTempPathW, File, 0, -1)                                        \
  X(KERNEL32, CreateEventW, Object, 0, -1)                                      \
  X(KERNEL32, SetEvent, Object, FALSE, -1)                                      \
  X(KERNEL32, CreateMutexW, Object, 0, 2)                                       \
  X(KERNEL32, ReleaseMutex, Object, FALSE, -1)                                  \
  X(KERNEL32, CreateThread, Object, 0, -1)                                      \
  X(KERNEL32, ResumeThread, Object, static_cast<DWORD>(-1), -1)                 \
  X(KERNEL32, TlsAlloc, Object, TLS_OUT_OF_INDEXES, -1)                         \
  X(KERNEL32, FlsAlloc, Object, FLS_OUT_OF_INDEXES, -1)                         \
  X(KERNEL32, CloseHandle, Close, FALSE, -1)                                    \
  X(KERNEL32, WaitForSingleObject, Wait, WAIT_FAILED, -1)                       \
  X(KERNEL32, WaitForMultipleObjects, Wait, WAIT_FAILED, -1)                    \
  X(KERNEL32, GetExitCodeThread, Wait, FALSE, -1)                               \
  X(KERNEL32, GetModuleHandleW, Object, 0, 0)                                   \
  X(KERNEL32, GetModuleHandleExW, Object, FALSE, -1)                            \
  X(KERNEL32, GetModuleFileNameW, Object, 0, -1)                                \
  X(KERNEL32, FreeLibrary, Close, FALSE, -1)                                    \
  X(KERNEL32, CreateActCtxW, Object, INVALID_HANDLE_VALUE, -1)                  \
  X(KERNEL32, ActivateActCtx, Object, FALSE, -1)                                \
  X(KERNEL32, DeactivateActCtx, Object, FALSE, -1)                              \
  X(KERNEL32, FindResourceW, Object, 0, -1)                                     \
  X(KERNEL32, SizeofResource, Object, 0, -1)                                    \
  X(KERNEL32, LoadResource, Object, 0, -1)                                      \
  X(KERNEL32, LockResource, Object, 0, -1)                                      \
  X(KERNEL32, MultiByteToWideChar, Conversion, 0, 2)                            \
  X(KERNEL32, WideCharToMultiByte, Conversion, 0, 2)                            \
  X(USER32, CreateDialogIndirectParamW, Object, 0, -1)                          \
  X(USER32, DestroyWindow, Object, FALSE, -1)                                   \
  X(USER32, GetAncestor, Object, 0, -1)                                         \
  X(USER32, GetDlgItem, Object, 0, -1)                                          \
  X(USER32, GetSystemMenu, Object, 0, -1)                                       \
  X(USER32, EnableMenuItem, Object, static_cast<UINT>(-1), -1)                  \
  X(USER32, SetTimer, Object, 0, -1)                                            \
  X(USER32, KillTimer, Object, FALSE, -1)                                       \
  X(USER32, SendMessageW, Object, 0, -1)                                        \
  X(USER32, PostMessageW, Object, FALSE, -1)                                    \
  X(USER32, PostThreadMessageW, Object, FALSE, -1)                              \
  X(USER32, MsgWaitForMultipleObjects, Wait, WAIT_FAILED, -1)                   \
  X(USER32, MsgWaitForMultipleObjectsEx, Wait, WAIT_FAILED, -1)                 \
  X(USER32, MessageBoxW, Object, 0, 1)                                          \
  X(USER32, LoadIconW, Object, 0, -1)                                           \
  X(USER32, LoadImageW, Object, 0, -1)                                          \
  X(COMCTL32, InitCommonControlsEx, Object, FALSE, -1)

// Why an imported call is not failed.
constexpr char kCannotFail[] =
    "cannot fail: it reads the thread's, the process's or its argument's own state";
constexpr char kNoFailure[] = "its result is a state, not a failure";
constexpr char kReturnsNothing[] = "returns nothing";
constexpr char kNeverReturns[] = "never returns";
constexpr char kFormats[] = "formats into a buffer its callers size; it has no failure to report";
constexpr char kMessageLoop[] =
    "made once per message or per pass of a message loop, so that no call number names one step";
constexpr char kOwnSlot[] =
    "reads or writes a per-thread slot the layer was given, at every message or guard; it fails "
    "only for a slot not given";
constexpr char kUnload[] =
    "made at the library's unload, after the last run: nothing follows that could show it";
constexpr char kNormalPriority[] =
    "made only for a thread priority other than normal, which no thread of the plug-in asks for";
constexpr char kLastResort[] =
    "made only when every resume of a thread that never ran has failed, which one failed call "
    "does not reach";
constexpr char kRunTime[] =
    "made only by the run-time libraries linked in (start-up, threads, C and C++ support), not by "
    "the plug-in's own code";
constexpr char kDocumentApi[] = "the document API: failed by its stand-in's own fault table";
constexpr char kCRunTime[] =
    "the C run-time: memory, strings and formatted output, none of them a file, thread or window "
    "call of the plug-in's";

// The calls the plug-in imports that the sweep does not fail. A null name stands for every
// call of its DLL. The fault table test names a line here whose call the plug-in no longer
// imports, as it names an import that neither list has.
const LeftOutCall kLeftOut[] = {
    {KERNEL32, "GetCurrentThreadId", kCannotFail},
    {KERNEL32, "GetLastError", kCannotFail},
    {KERNEL32, "SetLastError", kCannotFail},
    {KERNEL32, "Sleep", kCannotFail},
    {KERNEL32, "IsDBCSLeadByte", kCannotFail},
    {KERNEL32, "lstrcmpiA", kCannotFail},
    {SHLWAPI, "PathFindExtensionW", kCannotFail},
    {SHLWAPI, "PathFindFileNameW", kCannotFail},
    {KERNEL32, "ReleaseActCtx", kReturnsNothing},
    {KERNEL32, "FreeLibraryAndExitThread", kNeverReturns},
    {USER32, "wsprintfW", kFormats},
    {USER32, "ShowWindow", kNoFailure},
    {USER32, "EnableWindow", kNoFailure},
    {USER32, "IsWindow", kNoFailure},
    {USER32, "IsWindowEnabled", kNoFailure},
    {USER32, "GetMessageW", kMessageLoop},
    {USER32, "PeekMessageW", kMessageLoop},
    {USER32, "TranslateMessage", kMessageLoop},
    {USER32, "DispatchMessageW", kMessageLoop},
    {USER32, "IsDialogMessageW", kMessageLoop},
    {USER32, "DefDlgProcW", kMessageLoop},
    {USER32, "DefWindowProcW", kMessageLoop},
    {USER32, "PostQuitMessage", kMessageLoop},
    // The dialog's object on its window, read and its message result set on every message.
    {USER32, "GetWindowLongW", kMessageLoop},
    {USER32, "SetWindowLongW", kMessageLoop},
    {KERNEL32, "TlsGetValue", kOwnSlot},
    {KERNEL32, "TlsSetValue", kOwnSlot},
    {KERNEL32, "FlsGetValue", kOwnSlot},
    {KERNEL32, "FlsSetValue", kOwnSlot},
    {KERNEL32, "TlsFree", kUnload},
    {KERNEL32, "FlsFree", kUnload},
    {KERNEL32, "SetThreadPriority", kNormalPriority},
    {KERNEL32, "TerminateThread", kLastResort},
    {XDWAPI, nullptr, kDocumentApi},
    {MSVCRT, nullptr, kCRunTime},
    // The run-time's own calls.
    {KERNEL32, "InitializeCriticalSection", kRunTime},
    {KERNEL32, "EnterCriticalSection", kRunTime},
    {KERNEL32, "LeaveCriticalSection", kRunTime},
    {KERNEL32, "DeleteCriticalSection", kRunTime},
    {KERNEL32, "GetModuleHandleA", kRunTime},
    {KERNEL32, "GetProcAddress", kRunTime},
    {KERNEL32, "LoadLibraryA", kRunTime},
    {KERNEL32, "LoadLibraryW", kRunTime},
    {KERNEL32, "VirtualProtect", kRunTime},
    {KERNEL32, "VirtualQuery", kRunTime},
    {KERNEL32, "IsDBCSLeadByteEx", kRunTime},
    // The run-time's locks: slim reader/writer locks, which cannot fail, and the
    // unwinder's own semaphore, made and taken inside the run-time's code.
    {KERNEL32, "InitializeSRWLock", kCannotFail},
    {KERNEL32, "AcquireSRWLockExclusive", kCannotFail},
    {KERNEL32, "ReleaseSRWLockExclusive", kCannotFail},
    {KERNEL32, "CreateSemaphoreW", kRunTime},
    {KERNEL32, "ReleaseSemaphore", kRunTime},
};

// Numbers the rows in the order of IMPORT_ROWS, so kCopyFileA is 0 and kCopyFileW is 1. g_rows
// expands the same list, which keeps each index on its own row, and kRowCount gives the table's
// size.
enum RowIndex {
#define ROW_INDEX(dll, name, kind, failure, text) k##name,
  IMPORT_ROWS(ROW_INDEX)
#undef ROW_INDEX
  kRowCount
};

// Declared ahead of its definition because the two need each other: Wrapper::Call looks up its row
// here, and the table's initializer takes the address of each Wrapper::Call.
extern Row g_rows[kRowCount];

// Install fills the plan before it redirects the first slot, and the wrappers only read it, so
// Decide searches it without a lock.
std::vector<PlanEntry> g_plan;
// Stays invalid when no record is asked for or its file cannot be opened; WriteRecord then does
// nothing.
HANDLE g_record = INVALID_HANDLE_VALUE;
CRITICAL_SECTION g_recordLock;
// Subtracted from return addresses, so that the record gives callers as offsets that do not depend
// on where the module was loaded.
std::uintptr_t g_moduleBase = 0;
// Counts the calls of all rows together, while Row::calls counts those of one row.
volatile LONG g_sequence = 0;

std::string Utf8(const wchar_t* text) {
  // The length -1 makes the size include the terminator: "abc" gives 4, and the resize below cuts
  // it back to 3. A failed conversion gives 0 and an empty text 1, and both return an empty
  // string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(size - 1);
  return out;
}

// Narrow texts of the plug-in are in the system code page.
std::string Utf8(const char* text) {
  // Goes through UTF-16, since Windows converts a code page only to and from wide text. The size
  // counts the terminator here too, and the wide overload stops at it.
  const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], size);
  return Utf8(wide.c_str());
}

// A resource argument can be a number below 0x10000 in place of a pointer, which must not be read
// as text. Such a value, like null, leaves the record's text empty.
void AppendText(std::string* out, LPCWSTR text) {
  if (text != nullptr && !IS_INTRESOURCE(text)) *out = Utf8(text);
}
void AppendText(std::string* out, LPCSTR text) {
  if (text != nullptr && !IS_INTRESOURCE(text)) *out = Utf8(text);
}
// Takes the arguments that are not text. The wrapper's fold compiles a call of AppendText for each
// argument, whatever its type, though at most one is run.
template <typename T>
void AppendText(std::string*, T) {}

// Null for a code without a name; Decide then writes the number.
const char* ErrorText(DWORD code) {
  for (const ErrorName& e : kErrorNames) {
    if (e.code == code) return e.name;
  }
  return nullptr;
}

// The lock keeps lines from different threads whole. WriteFile passes the line to the system at
// once, with no buffer in the process, so a line written just before a planned crash is kept.
void WriteRecord(const std::string& line) {
  if (g_record == INVALID_HANDLE_VALUE) return;
  EnterCriticalSection(&g_recordLock);
  DWORD written = 0;
  WriteFile(g_record, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  LeaveCriticalSection(&g_recordLock);
}

// What to do with one call; error counts only when the action is Fail.
struct Decision {
  Action action;
  DWORD error;
};

// Counts the call, finds what the plan says of it and writes its record line; a planned
// crash ends the process here, before the call is made.
Decision Decide(Row& row, void* caller, std::string text) {
  // The increment returns the new value, so the first call is number 1, as in the plan. Both
  // counters are interlocked because several threads can call at once; their lines may reach the
  // record in another order than their sequence numbers.
  const long number = InterlockedIncrement(&row.calls);
  const long sequence = InterlockedIncrement(&g_sequence);
  Decision decision{Action::Pass, 0};
  // The first entry that covers the number wins. With "DeleteFileW#2=pass;DeleteFileW#1-3=5",
  // calls 1 and 3 fail with error 5 and call 2 passes. A call that no entry covers passes.
  for (const PlanEntry& entry : g_plan) {
    if (entry.number <= number && number <= entry.last && entry.call == row.name) {
      decision = {entry.action, entry.error};
      break;
    }
  }
  // A message text can hold line breaks; as spaces they leave the record at one line per call. The
  // unsigned cast keeps UTF-8 bytes from 0x80 up from looking like negative, and so small, values.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  char head[160];
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(caller);
  std::snprintf(head, sizeof head, "call %ld %s#%ld caller=+0x%lx thread=%lu ", sequence, row.name,
                number, static_cast<unsigned long>(address - g_moduleBase),
                static_cast<unsigned long>(GetCurrentThreadId()));
  std::string line = head;
  if (decision.action == Action::Crash) {
    line += "crash";
  } else if (decision.action == Action::Fail) {
    const char* name = ErrorText(decision.error);
    // A code outside kErrorNames appears as its decimal number, for example fail=87.
    line += "fail=" + (name ? std::string(name) : std::to_string(decision.error));
  } else {
    line += "pass";
  }
  if (!text.empty()) line += " " + text;
  WriteRecord(line + "\n");
  // Must come after WriteRecord, so that the record ends with the call that was to crash.
  if (decision.action == Action::Crash) TerminateProcess(GetCurrentProcess(), kCrashExitCode);
  return decision;
}

template <typename R>
R FailureValue(std::uintptr_t bits) {
  // Chosen at compile time, because each cast is valid only for its own sort of return type. An
  // integer is narrowed back to its width, so 0xFFFFFFFF comes out as WAIT_FAILED.
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(bits);
  } else {
    return static_cast<R>(bits);
  }
}

// Only declared; the specialization below takes a function pointer type apart into its result and
// arguments. The index makes each row's Call a separate function, which therefore knows its row
// without an extra argument.
template <int Index, typename Function>
struct Wrapper;

template <int Index, typename R, typename... Args>
struct Wrapper<Index, R(WINAPI*)(Args...)> {
  // Has the signature and calling convention of the real function, as the plug-in calls it through
  // the same import slot.
  static R WINAPI Call(Args... args) {
    // The record's own calls must not change what the plug-in reads after a passed call.
    const DWORD lastError = GetLastError();
    Row& row = g_rows[Index];
    std::string text;
    // The fold below runs through the arguments in order and converts the one whose position is
    // textArgument. A row with -1 matches none.
    int position = 0;
    ((position++ == row.textArgument ? AppendText(&text, args) : void()), ...);
    // The return address has to be taken here: inside Decide it would point into this wrapper and
    // not into the plug-in.
    const Decision decision = Decide(row, __builtin_return_address(0), std::move(text));
    // The real function is not called at all, so a failed DeleteFileW leaves its file in place.
    // The plug-in sees the error code and the row's failure value.
    if (decision.action == Action::Fail) {
      SetLastError(decision.error);
      return FailureValue<R>(row.failure);
    }
    // Put back before the real call and not after it, so that an error the real function sets
    // reaches the plug-in.
    SetLastError(lastError);
    return reinterpret_cast<R(WINAPI*)(Args...)>(row.original)(args...);
  }
};

// The types come from the Windows headers through decltype, so a misspelled name in IMPORT_ROWS
// does not compile and each wrapper fits its function.
Row g_rows[kRowCount] = {
#define ROW(dll, name, kind, failure, text)                                    \
  {dll, #name, Kind::kind, FAILURE(failure), text,                             \
   reinterpret_cast<void*>(&Wrapper<k##name, decltype(&::name)>::Call)},
    IMPORT_ROWS(ROW)
#undef ROW
};

// The name must match exactly, with its A or W ending and its case. Null when there is no such
// row.
Row* FindRow(const std::string& call) {
  for (Row& row : g_rows) {
    if (call == row.name) return &row;
  }
  return nullptr;
}

// Takes a name from kErrorNames or a number; on failure the code is left as it was.
bool ParseError(const std::string& text, DWORD* code) {
  for (const ErrorName& e : kErrorNames) {
    if (text == e.name) {
      *code = e.code;
      return true;
    }
  }
  char* end = nullptr;
  // Base 0 reads decimal and hexadecimal alike: 32 and 0x20 are the same error.
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  // The whole text must be used up, so "5x" is refused. An empty text also stops at its terminator
  // and needs its own test.
  if (text.empty() || *end != '\0') return false;
  *code = static_cast<DWORD>(value);
  return true;
}

// Gives an empty string for a variable that is unset, empty or longer than 4095 bytes. For a value
// that does not fit, the system returns the size needed, which is above the buffer's.
std::string Environment(const char* name) {
  char value[4096];
  const DWORD size = GetEnvironmentVariableA(name, value, sizeof value);
  return size > 0 && size < sizeof value ? std::string(value, size) : std::string();
}

}  // namespace

// Entries are separated by semicolons and read call#number=action or call#first-last=action, where
// the action is crash, pass or an error. A bad entry goes to problems, if given, and the others
// still count. Their order is kept, since Decide takes the first match.
std::vector<PlanEntry> ParsePlan(const std::string& text, std::vector<std::string>* problems) {
  std::vector<PlanEntry> plan;
  size_t start = 0;
  // After the last entry end is the text's size and start one more, which ends the loop. Empty
  // entries, as from a trailing semicolon, are skipped without a complaint.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    const size_t hash = item.find('#');
    // Searched from the hash on, so that the number always lies between the two signs.
    const size_t equals = item.find('=', hash == std::string::npos ? 0 : hash);
    PlanEntry entry;
    char* numberEnd = nullptr;
    bool good = hash != std::string::npos && equals != std::string::npos;
    if (good) {
      entry.call = item.substr(0, hash);
      const std::string number = item.substr(hash + 1, equals - hash - 1);
      entry.number = std::strtol(number.c_str(), &numberEnd, 10);
      entry.last = entry.number;
      // For "SetTimer#1-100=5" the first strtol stops at the hyphen with 1 and this one reads 100.
      // Without a hyphen the range is the single number.
      if (*numberEnd == '-') entry.last = std::strtol(numberEnd + 1, &numberEnd, 10);
      // Refuses an empty number, trailing characters, numbers below 1 and reversed ranges such as
      // 5-3. An unknown call is refused too, so a misspelled name is reported and does not just
      // fail to match.
      good = !number.empty() && *numberEnd == '\0' && entry.number > 0 &&
             entry.last >= entry.number && FindRow(entry.call);
    }
    if (good) {
      const std::string action = item.substr(equals + 1);
      if (action == "crash") {
        entry.action = Action::Crash;
      } else if (action == "pass") {
        entry.action = Action::Pass;
      } else {
        entry.action = Action::Fail;
        good = ParseError(action, &entry.error);
      }
    }
    if (good) {
      plan.push_back(entry);
    } else if (problems) {
      problems->push_back(item);
    }
  }
  return plan;
}

std::vector<std::pair<std::string, std::string>> FailedCalls() {
  std::vector<std::pair<std::string, std::string>> calls;
  for (const Row& row : g_rows) calls.emplace_back(row.dll, row.name);
  return calls;
}

std::vector<LeftOutCall> LeftOutCalls() { return {std::begin(kLeftOut), std::end(kLeftOut)}; }

// Empty for a call that has no row.
std::vector<DWORD> ErrorsOf(const std::string& call) {
  const Row* row = FindRow(call);
  return row ? KindErrors(row->kind) : std::vector<DWORD>();
}

// Reads the plan and opens the record first, then redirects the imports, because a wrapper may run
// as soon as its slot is changed. Returns the number of slots redirected.
int Install(HMODULE module) {
  std::vector<std::string> problems;
  g_plan = ParsePlan(Environment("TWINLEAF_IMPORT_FAULTS"), &problems);
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "import faults: entry ignored: %s\n", problem.c_str());
  }
  // Set up before the record is opened, since WriteRecord enters the lock whenever g_record is
  // valid.
  InitializeCriticalSection(&g_recordLock);
  const std::string recordPath = Environment("TWINLEAF_IMPORT_RECORD");
  if (!recordPath.empty()) {
    // Append access puts each write at the file's end, and OPEN_ALWAYS keeps what is already
    // there. The sharing flags let others read, write or delete the file while it is open here.
    g_record = CreateFileA(recordPath.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  g_moduleBase = reinterpret_cast<std::uintptr_t>(module);
  int redirected = 0;
  // Only this module's import slots change. Calls from other modules, including those the wrappers
  // make themselves, still go straight to the system and are not counted.
  for (const testkit::Import& import : testkit::ModuleImports(module)) {
    if (import.name.empty()) continue;  // by ordinal alone: no name to match by
    Row* row = FindRow(import.name);
    // DLL names are compared without regard to case, as import tables spell them differently. A
    // function of the same name from another DLL is left alone.
    if (row == nullptr || lstrcmpiA(row->dll, import.dll.c_str()) != 0) continue;
    DWORD old = 0;
    // The slot may lie in a read-only page. If it cannot be made writable, it keeps the real
    // function and is neither counted nor listed.
    if (!VirtualProtect(import.slot, sizeof *import.slot, PAGE_READWRITE, &old)) continue;
    // Saved before the slot is overwritten: the slot is where the real address is read from, and
    // another thread may enter the wrapper right after the change.
    row->original = reinterpret_cast<void*>(*import.slot);
    *import.slot = reinterpret_cast<ULONG_PTR>(row->wrapper);
    // Restores the page's protection; the call needs a place for the previous value, and old
    // serves again.
    VirtualProtect(import.slot, sizeof *import.slot, old, &old);
    ++redirected;

    // One line for each redirected slot tells a reader of the record which calls can be failed and
    // with which errors, for example "row SetTimer kind=object errors=ERROR_NOT_ENOUGH_MEMORY".
    std::string line = std::string("row ") + row->name + " kind=" + KindName(row->kind) +
                       " errors=";
    const std::vector<DWORD> errors = KindErrors(row->kind);
    for (size_t i = 0; i < errors.size(); ++i) {
      line += (i ? "," : "") + std::string(ErrorText(errors[i]));
    }
    WriteRecord(line + "\n");
  }
  FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
  return redirected;
}

}  // namespace importfaults

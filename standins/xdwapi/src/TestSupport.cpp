// Fault table and call counters (from XDWAPI_FAULTS or set by a test) and the journal
// (XDWAPI_JOURNAL or set by a test). Guarded by one slim lock: no kernel objects, so
// the stand-in adds nothing to the handle counts of leak checks; a held call alone
// opens its two events, for as long as it is held.
#include "TestSupport.h"

#include "Owners.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace xdw {

namespace {

const char* const kCallNames[] = {
    "XDW_OpenDocumentHandle",     "XDW_GetDocumentInformation", "XDW_GetPageInformation",
    "XDW_GetPageColorInformation", "XDW_ConvertPageToImageFile", "XDW_DeletePage",
    "XDW_CreateXdwFromImageFileAndInsertDocument", "XDW_SaveDocument",
    "XDW_CloseDocumentHandle",
};

// A chosen call fails with `code` (with `partial`, the conversion writes the first half
// of its image first), or, when `hold` names a pair of events, waits until the test
// releases it and then runs normally.
struct Fault {
  std::string name;
  long long first, last;
  int code;
  bool partial;
  std::string hold;
};

constexpr char kHoldPrefix[] = "hold:";
constexpr char kPartialPrefix[] = "partial:";
// The one call that writes a file of its own, and so the one a partial fault fits.
constexpr char kWritingCall[] = "XDW_ConvertPageToImageFile";

SRWLOCK g_lock = SRWLOCK_INIT;
bool g_loaded = false;  // the environment has been read
std::vector<Fault> g_faults;
std::map<std::string, int> g_counts;
std::string g_journal;
// How long writing this process's last journal line took: that time falls between two
// calls, and a reader working out the time spent between calls takes it off.
double g_lastJournalWriteMs = 0;

class Exclusive {
 public:
  Exclusive() { AcquireSRWLockExclusive(&g_lock); }
  ~Exclusive() { ReleaseSRWLockExclusive(&g_lock); }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;
};

void ReportToStderr(const std::string& text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

bool KnownCall(const std::string& name) {
  for (const char* known : kCallNames)
    if (name == known) return true;
  return false;
}

bool ParseNumber(const std::string& text, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

// A hold's name becomes part of two event names: no backslash, and not empty.
bool ParseHold(const std::string& value, std::string* hold) {
  if (value.compare(0, sizeof kHoldPrefix - 1, kHoldPrefix) != 0) return false;
  *hold = value.substr(sizeof kHoldPrefix - 1);
  return !hold->empty() && hold->find('\\') == std::string::npos;
}

// One entry: NAME#N=CODE or NAME#N-M=CODE (CODE decimal or 0x hexadecimal), the
// conversion's NAME#N=partial:CODE, or NAME#N=hold:HOLD.
bool ParseFault(const std::string& entry, Fault* fault) {
  const size_t hash = entry.find('#');
  const size_t eq = entry.find('=', hash == std::string::npos ? 0 : hash);
  if (hash == std::string::npos || eq == std::string::npos) return false;
  fault->name = entry.substr(0, hash);
  const std::string range = entry.substr(hash + 1, eq - hash - 1);
  const size_t dash = range.find('-');
  long long first = 0, last = 0, code = 0;
  if (!ParseNumber(range.substr(0, dash), &first)) return false;
  last = first;
  if (dash != std::string::npos && !ParseNumber(range.substr(dash + 1), &last)) return false;
  std::string value = entry.substr(eq + 1);
  fault->hold.clear();
  fault->partial = value.compare(0, sizeof kPartialPrefix - 1, kPartialPrefix) == 0;
  if (fault->partial) {
    if (fault->name != kWritingCall) return false;
    value.erase(0, sizeof kPartialPrefix - 1);
  }
  if (fault->partial || !ParseHold(value, &fault->hold)) {
    if (!ParseNumber(value, &code)) return false;
    // Codes may be written as 32-bit hexadecimal (0x80070020) or as negative decimals.
    if (code < INT32_MIN || code > 0xFFFFFFFFll || code == 0) return false;
  }
  if (!KnownCall(fault->name) || first < 1 || last < first) return false;
  fault->first = first;
  fault->last = last;
  fault->code = static_cast<int>(static_cast<uint32_t>(code));
  return true;
}

int LoadFaults(const char* spec) {
  g_faults.clear();
  int malformed = 0;
  if (!spec) return 0;
  const std::string all(spec);
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(at, end - at);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.erase(0, 1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.pop_back();
    if (!entry.empty()) {
      Fault fault;
      if (ParseFault(entry, &fault)) {
        g_faults.push_back(fault);
      } else {
        ++malformed;
        ReportToStderr("XDWAPI: ignoring malformed fault entry \"" + entry + "\"\n");
      }
    }
    at = end + 1;
  }
  return malformed;
}

std::string Environment(const char* name) {
  char small[512];
  const DWORD n = GetEnvironmentVariableA(name, small, sizeof small);
  if (n == 0) return std::string();
  if (n < sizeof small) return std::string(small, n);
  std::string big(n, '\0');
  const DWORD m = GetEnvironmentVariableA(name, &big[0], n);
  big.resize(m < n ? m : 0);
  return big;
}

// Reads the environment once, at the first call that needs it (never at load time).
void LoadEnvironmentLocked() {
  if (g_loaded) return;
  g_loaded = true;
  const std::string faults = Environment("XDWAPI_FAULTS");
  if (!faults.empty()) LoadFaults(faults.c_str());
  g_journal = Environment("XDWAPI_JOURNAL");
}

// Signals HOLD.held and waits, without a limit, until HOLD.release is set: the test
// decides when the call goes on. Either event is made here if the test has not made it
// yet; when they cannot be made the call is not held.
void Hold(const std::string& hold) {
  const UniqueHandle held(CreateEventA(nullptr, TRUE, FALSE, (hold + ".held").c_str()));
  const UniqueHandle release(CreateEventA(nullptr, TRUE, FALSE, (hold + ".release").c_str()));
  if (held && release) {
    SetEvent(held.get());
    WaitForSingleObject(release.get(), INFINITE);
  } else {
    ReportToStderr("XDWAPI: cannot make the events of hold \"" + hold + "\"\n");
  }
}

}  // namespace

Injected NextCall(const char* name) {
  std::string hold;
  Injected injected;
  {
    Exclusive lock;
    LoadEnvironmentLocked();
    const long long n = ++g_counts[name];
    for (const Fault& f : g_faults) {
      if (f.name != name || n < f.first || n > f.last) continue;
      if (!f.hold.empty()) {
        if (hold.empty()) hold = f.hold;
      } else if (injected.code == 0) {
        injected.code = f.code;
        injected.partial = f.partial;
      }
    }
  }
  // Held outside the lock, so that other calls, and the test's own, go on meanwhile.
  if (!hold.empty()) Hold(hold);
  return injected;
}

void KeepFirstHalf(const char* path) {
  const UniqueFile file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) return;
  size.QuadPart /= 2;
  if (SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN)) SetEndOfFile(file.get());
}

int SetFaults(const char* spec) {
  Exclusive lock;
  LoadEnvironmentLocked();
  g_counts.clear();
  return LoadFaults(spec);
}

void ResetCounters() {
  Exclusive lock;
  LoadEnvironmentLocked();
  g_counts.clear();
}

int CallCount(const char* name) {
  Exclusive lock;
  auto it = g_counts.find(name ? name : "");
  return it == g_counts.end() ? 0 : it->second;
}

bool JournalOn() {
  Exclusive lock;
  LoadEnvironmentLocked();
  return !g_journal.empty();
}

void SetJournal(const char* path) {
  Exclusive lock;
  LoadEnvironmentLocked();
  g_journal = path ? path : "";
}

JournalLine::JournalLine(const char* name) : text_(name) {}

JournalLine& JournalLine::Int(const char* key, int value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%d", value);
  text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += buf;
  return *this;
}

JournalLine& JournalLine::Ptr(const char* key, const void* value) {
  char buf[24];
  if (value)
    std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value)));
  else
    std::strcpy(buf, "null");
  text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += buf;
  return *this;
}

JournalLine& JournalLine::Timing(double startMs, double ms) {
  double lastWrite;
  {
    Exclusive lock;
    lastWrite = g_lastJournalWriteMs;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, " at=%.3f ms=%.3f journal.ms=%.3f", startMs, ms, lastWrite);
  text_ += buf;
  return *this;
}

JournalLine& JournalLine::Str(const char* key, const char* value) {
  text_ += ' ';
  text_ += key;
  text_ += '=';
  if (!value) {
    text_ += "null";
    return *this;
  }
  // Paths cannot hold a double quote, so quoting keeps spaces unambiguous.
  text_ += '"';
  for (const char* p = value; *p; ++p) text_ += (*p == '\n' || *p == '\r') ? '?' : *p;
  text_ += '"';
  return *this;
}

void JournalLine::Finish(int result) {
  std::string path;
  {
    Exclusive lock;
    LoadEnvironmentLocked();
    path = g_journal;
  }
  if (path.empty()) return;
  char buf[24];
  std::snprintf(buf, sizeof buf, " -> %d\n", result);
  text_ += buf;
  // Appending alone is not atomic across processes everywhere (Wine moves to the end and
  // writes in two steps), so each line is written under an exclusive lock of the whole
  // file. Opened per line so that no handle stays open between calls.
  LARGE_INTEGER began, ended, frequency;
  QueryPerformanceCounter(&began);
  {
    const UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    OVERLAPPED whole{};
    if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
      LARGE_INTEGER end{};
      DWORD n = 0;
      if (SetFilePointerEx(file.get(), end, nullptr, FILE_END))
        WriteFile(file.get(), text_.data(), static_cast<DWORD>(text_.size()), &n, nullptr);
      UnlockFileEx(file.get(), 0, MAXDWORD, MAXDWORD, &whole);
    }
  }
  QueryPerformanceCounter(&ended);
  QueryPerformanceFrequency(&frequency);
  Exclusive lock;
  g_lastJournalWriteMs = static_cast<double>(ended.QuadPart - began.QuadPart) * 1000.0 /
                         static_cast<double>(frequency.QuadPart);
}

}  // namespace xdw

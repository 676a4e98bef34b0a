// The tests' kit for documents; see documents.h.
#include "documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Owners.h"
#include "xdwapi.h"
#include "xdwapi_testing.h"

namespace testkit {
namespace {

// Finds the first `"key":` at or after `from` and lets atoi read the digits behind it, so the
// colon must touch the quoted key. The search runs to the end of the text, not of one page's
// object, so a page must carry each key that is asked of it. An absent key gives -1000000, which
// no real measure can be mistaken for.
int IntField(const std::string& json, std::size_t from, const char* key) {
  const std::string quoted = std::string("\"") + key + "\":";
  const std::size_t at = json.find(quoted, from);
  if (at == std::string::npos) return -1000000;
  return std::atoi(json.c_str() + at + quoted.size());
}

std::string g_journalPath;  // the journal in force, for nesting

}  // namespace

// The arguments go onto the command line as they are, so a caller puts its own quotes around a
// path; only the tool's path is quoted here.
int RunDocumentTool(const std::string& arguments, std::string* out, std::string* err) {
  const std::string tool = ToSystemCodePage(ProgramFolder() + L"\\xdwdoc.exe");
  return RunProcess("\"" + tool + "\" " + arguments, {"XDWAPI_JOURNAL=", "XDWAPI_FAULTS="},
                    out, err);
}

// The ASSERT macros only leave this function: the calling test goes on after a failure unless it
// checks for one.
void MakeDocumentThroughTool(const std::string& path, const std::vector<std::string>& pages) {
  if (pages.empty()) {  // the tool makes no empty document; the API does
    ASSERT_EQ(0, XdwTest_CreateDocument(path.c_str())) << path;
    return;
  }
  std::string arguments = "new \"" + path + "\"";
  // Descriptions are joined by blanks without quotes, so a description must not contain a blank
  // itself.
  for (const std::string& page : pages) arguments += " " + page;
  std::string errors;
  ASSERT_EQ(0, RunDocumentTool(arguments, nullptr, &errors)) << arguments << ": " << errors;
}

void PrintTo(const PageFacts& p, std::ostream* os) {
  *os << p.width << "x" << p.height << "@" << p.resolution << " c" << p.compression
      << (p.colour ? " colour" : " grey");
}

bool ReadPagesThroughTool(const std::string& path, std::vector<PageFacts>* pages,
                          std::string* errors) {
  std::string json;
  // Cleared before the tool runs, so a false return leaves an empty list and not the pages of an
  // earlier read.
  pages->clear();
  if (RunDocumentTool("info --json \"" + path + "\"", &json, errors) != 0) return false;
  // A page is recognised by its opening brace followed directly by the width key, so width has to
  // be the first key of the object. Searching on from `at + 1` steps past the page just read.
  for (std::size_t at = json.find("{\"width\""); at != std::string::npos;
       at = json.find("{\"width\"", at + 1)) {
    PageFacts page;
    page.width = IntField(json, at, "width");
    page.height = IntField(json, at, "height");
    page.resolution = IntField(json, at, "resolution");
    page.compression = IntField(json, at, "compression");
    page.colour = IntField(json, at, "colour");
    pages->push_back(page);
  }
  return true;
}

std::vector<PageFacts> PagesThroughTool(const std::string& path) {
  std::vector<PageFacts> pages;
  std::string errors;
  EXPECT_TRUE(ReadPagesThroughTool(path, &pages, &errors)) << path << ": " << errors;
  return pages;
}

uint32_t Pixels(int length, int dpi) {
  // An inch is 2540 hundredths of a millimetre, and adding half of that rounds to the nearest
  // pixel: 21000 at 100 dpi is 2101270 / 2540 = 827, where plain division would give 826. The
  // product is formed in 64 bits so that a large length and resolution cannot overflow an int.
  return static_cast<uint32_t>((static_cast<int64_t>(length) * dpi + 1270) / 2540);
}

std::string PageDescription(const PageSpec& p) {
  return std::to_string(p.width) + "x" + std::to_string(p.height) + "@" + std::to_string(p.dpi) +
         (p.colour ? ":colour" : ":grey") + "+c" + std::to_string(p.compression) + "+p" +
         std::to_string(p.seed);
}

void MakePatternedDocument(const std::string& path, const std::vector<PageSpec>& pages) {
  std::vector<std::string> descriptions;
  for (const PageSpec& page : pages) descriptions.push_back(PageDescription(page));
  MakeDocumentThroughTool(path, descriptions);
}

void PrintTo(const PageSize& p, std::ostream* os) { *os << p.width << "x" << p.height; }

// Unlike PagesThroughTool this reports no test failure, so an unreadable document looks the same
// as one without pages.
std::vector<PageSize> PageSizesThroughTool(const std::string& path) {
  std::vector<PageFacts> pages;
  std::vector<PageSize> sizes;
  if (ReadPagesThroughTool(path, &pages)) {
    for (const PageFacts& page : pages) sizes.push_back({page.width, page.height});
  }
  return sizes;
}

int Call::Int(const std::string& key) const {
  auto it = fields.find(key);
  // An absent field gives -1000000, while a field that is there but holds no number gives atoi's
  // 0.
  return it == fields.end() ? -1000000 : std::atoi(it->second.c_str());
}

// previous_ takes the outer journal's path before the body overwrites g_journalPath. Journals must
// therefore end in the reverse order of their making, as nested scopes do.
Journal::Journal()
    : path_(ToSystemCodePage(ScratchPath(L"twinleaf-journal-"))),
      previous_(g_journalPath) {
  g_journalPath = path_;
  XdwTest_SetJournal(path_.c_str());
}

Journal::~Journal() {
  g_journalPath = previous_;
  XdwTest_SetJournal(previous_.empty() ? nullptr : previous_.c_str());
  DeleteFileA(path_.c_str());
}

std::vector<Call> Journal::Calls() const {
  std::vector<Call> calls;
  // The file is read afresh on each call, so the result covers what has been journalled up to now.
  std::istringstream in(FileBytes(FromSystemCodePage(path_)));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The last arrow is the one before the result, so an earlier one inside a field does no harm.
    // `F a=1 b="x" -> -7` gives the name F, the fields a=1 and b=x, and the result -7; a line
    // without an arrow is skipped.
    const std::size_t arrow = line.rfind(" -> ");
    if (arrow == std::string::npos) continue;
    Call call;
    call.result = std::atoi(line.c_str() + arrow + 4);
    std::istringstream words(line.substr(0, arrow));
    words >> call.name;
    std::string word;
    while (words >> word) {
      const std::size_t eq = word.find('=');
      if (eq == std::string::npos) continue;
      std::string value = word.substr(eq + 1);
      // A lone quote is both front and back of its value; the size test keeps it as it is.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      call.fields[word.substr(0, eq)] = value;
    }
    calls.push_back(call);
  }
  return calls;
}

std::vector<std::string> Journal::Names() const {
  std::vector<std::string> names;
  for (const Call& call : Calls()) names.push_back(call.name);
  return names;
}

int Journal::Count(const std::string& name) const {
  const std::vector<std::string> names = Names();
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

Faults::Faults(const std::string& entries) {
  EXPECT_EQ(0, XdwTest_SetFaults(entries.empty() ? nullptr : entries.c_str()))
      << "malformed faults: " << entries;
}

// Clears the table and does not bring back an earlier one, so the end of an inner Faults also ends
// the entries of an outer one.
Faults::~Faults() { XdwTest_SetFaults(nullptr); }

struct Hold::Events {
  UniqueHandle held;
  UniqueHandle release;
};

// The process id and a serial number keep the event names of several holds and test processes
// apart: the first hold of process 1234 uses `twinleaf-hold-1234-1.held` and `.release`. Both
// events are manual-reset and start unset, so once set they stay set however often they are waited
// on.
Hold::Hold() : events_(std::make_unique<Events>()) {
  static LONG serial = 0;
  name_ = "twinleaf-hold-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(InterlockedIncrement(&serial));
  events_->held.reset(CreateEventA(nullptr, TRUE, FALSE, (name_ + ".held").c_str()));
  events_->release.reset(CreateEventA(nullptr, TRUE, FALSE, (name_ + ".release").c_str()));
  EXPECT_TRUE(events_->held && events_->release) << "the events of " << name_;
}

// The events are members and still open while this body runs. It has to be defined below
// Hold::Events, because the unique_ptr needs the complete type to delete it.
Hold::~Hold() { Release(); }

std::string Hold::Entry(const std::string& call, int number) const {
  return call + "#" + std::to_string(number) + "=hold:" + name_;
}

bool Hold::WaitUntilHeld(DWORD timeoutMs) const { return WaitUntilHeld(nullptr, timeoutMs); }

bool Hold::WaitUntilHeld(HANDLE source, DWORD timeoutMs) const {
  if (!events_->held) return false;
  const DWORD start = GetTickCount();
  const HANDLE awaited[] = {events_->held.get(), source};
  const DWORD count = source != nullptr ? 2 : 1;
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (spent > timeoutMs) return false;
    // The thread may own windows of the run (the desk's), which must keep answering.
    const DWORD woke =
        MsgWaitForMultipleObjects(count, awaited, FALSE, timeoutMs - spent, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) return true;
    if (count == 2 && woke == WAIT_OBJECT_0 + 1) {
      // A held call keeps its thread: one that has ended made no such call.
      if (held()) return true;
      std::fprintf(stderr, "gave up waiting for the held call (%s) after %.1f s: what would make "
                   "it has ended\n", name_.c_str(), (GetTickCount() - start) / 1000.0);
      std::fflush(stderr);
      return false;
    }
    if (woke != WAIT_OBJECT_0 + count) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

bool Hold::held() const {
  return events_->held && WaitForSingleObject(events_->held.get(), 0) == WAIT_OBJECT_0;
}

void Hold::Release() {
  if (events_->release) SetEvent(events_->release.get());
}

}  // namespace testkit

// Fixtures for the split tests; see split_fixture.h.
#include "split_fixture.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "RunSignals.h"
#include "xdwapi_testing.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace splittest {
namespace {

// Gives the split tests their surroundings: throwaway folders, documents built and read back by
// running xdwdoc.exe, captured output, a progress window, a cancel event, and the document API's
// journal and faults. Several of the classes change process-wide state in the constructor, such as
// TMP, descriptor 1 or g_hCancelEvent, and put the earlier value back in the destructor, so nested
// objects must end in reverse order. Scratch files go to BaseTemp, which is fixed on first use, so
// that listing a TempFolder does not show them.
std::string GetEnv(const char* name) {
  char buffer[4096];
  const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof(buffer));
  return n > 0 && n < sizeof(buffer) ? std::string(buffer, n) : std::string();
}

// An empty value removes the variable. GetEnv answers empty for an unset one, so saving and
// restoring an absent TMP leaves it absent.
void SetEnv(const char* name, const std::string& value) {
  SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// The temporary folder the process started with; scratch files of the fixtures go
// there, apart from the folder under test.
const std::string& BaseTemp() {
  static const std::string base = [] {
    char buffer[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, buffer);
    return std::string(buffer, n);
  }();
  return base;
}

// The process id keeps parallel test runs apart, and the counter separates names made within the
// same clock tick.
std::string UniqueName(const char* prefix) {
  static int counter = 0;
  return std::string(prefix) + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount()) + "-" + std::to_string(++counter);
}

// Keeps the trailing backslash, so a file name can be appended directly.
std::string BinFolder() {
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  std::string path(buffer, n);
  return path.substr(0, path.find_last_of('\\') + 1);
}

namespace {

// By wide names: a file made inside may bear one that the system code page cannot spell
// (an output's "分割" under code page 1252), which the narrow calls could not delete.
void RemoveTreeWide(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      // Following these two entries would recurse into the same folder again or climb to its
      // parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTreeWide(path + L"\\");
      } else {
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &data));
    // Closed before the folder is removed, because an open search handle can keep the folder in
    // use. RemoveDirectoryW also needs it empty, hence the depth-first walk.
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

void RemoveTree(const std::string& folder) {
  wchar_t wide[MAX_PATH] = L"";
  MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide, MAX_PATH);
  RemoveTreeWide(wide);
}

// This process's environment without the document API's test settings, so that a
// tool run by a test neither journals nor fails.
std::vector<wchar_t> ToolEnvironment() {
  // An environment block is a run of null-terminated strings closed by one more null, as in
  // "A=1\0B=2\0\0". Each entry is copied with its own terminator, and the last null is added after
  // the loop.
  std::vector<wchar_t> block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* p = strings; *p != L'\0'; p += wcslen(p) + 1) {
    if (_wcsnicmp(p, L"XDWAPI_", 7) == 0) continue;
    block.insert(block.end(), p, p + wcslen(p) + 1);
  }
  FreeEnvironmentStringsW(strings);
  block.push_back(L'\0');
  return block;
}

// The handle must be inheritable, or the child process could not write to it as its standard
// output or error.
HANDLE InheritableFile(const std::string& path) {
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Takes the first match at or after `from`, so callers pass the start of the page's object. The
// key must be followed by its colon without a space. A missing key gives -1000000, which no real
// measure would equal.
int IntField(const std::string& json, std::size_t from, const char* key) {
  const std::string quoted = std::string("\"") + key + "\":";
  const std::size_t at = json.find(quoted, from);
  if (at == std::string::npos) return -1000000;
  return std::atoi(json.c_str() + at + quoted.size());
}

}  // namespace

TempPathOverride::TempPathOverride(const std::string& folder) {
  // Fixes the base folder before TMP changes. A first call made later would return the folder
  // under test, because GetTempPathA looks at TMP first and then TEMP.
  BaseTemp();
  savedTmp_ = GetEnv("TMP");
  savedTemp_ = GetEnv("TEMP");
  SetEnv("TMP", folder);
  SetEnv("TEMP", folder);
}

TempPathOverride::~TempPathOverride() {
  SetEnv("TMP", savedTmp_);
  SetEnv("TEMP", savedTemp_);
}

// `length` is the length of the finished path in bytes, closing backslash included. With 50 bytes
// of base and name, no suffix and a length of 60, `fixed` is 51, so 9 x's are added and the
// backslash makes 60. A length of 0, or one already reached, adds no padding.
static std::string MakeTempFolder(std::size_t length, const wchar_t* suffix) {
  char narrowSuffix[MAX_PATH] = "";
  WideCharToMultiByte(CP_ACP, 0, suffix, -1, narrowSuffix, MAX_PATH, nullptr, nullptr);
  std::string path = BaseTemp() + UniqueName("tlsplit-");
  const std::size_t fixed = path.size() + std::strlen(narrowSuffix) + 1;
  if (length > fixed) path.append(length - fixed, 'x');
  path += narrowSuffix;
  path += "\\";
  CreateDirectoryA(path.c_str(), nullptr);
  return path;
}

TempFolder::TempFolder(std::size_t length, const wchar_t* suffix)
    : path_(MakeTempFolder(length, suffix)), override_(path_) {}

// The body runs before the members are destroyed, so TMP names the deleted folder until override_
// puts the old value back.
TempFolder::~TempFolder() { RemoveTree(path_); }

std::vector<std::string> TempFolder::Files() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((path_ + "*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  // The order in which a search returns names depends on the file system; sorting lets tests
  // compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Output goes to files rather than pipes, so the tool cannot block on a full pipe while this waits
// for it to end. A tool that could not be started gives 1000.
static int RunToolCapturing(const std::string& arguments, std::string* out, std::string* err) {
  const std::string outPath = BaseTemp() + UniqueName("tlsplit-out-");
  const std::string errPath = BaseTemp() + UniqueName("tlsplit-err-");
  HANDLE outFile = InheritableFile(outPath);
  HANDLE errFile = InheritableFile(errPath);
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outFile;
  si.hStdError = errFile;
  std::string commandLine = "\"" + BinFolder() + "xdwdoc.exe\" " + arguments;
  std::vector<wchar_t> environment = ToolEnvironment();
  PROCESS_INFORMATION pi = {};
  DWORD exitCode = 1000;
  // The flag is needed because the environment block is wide although the call is the narrow one.
  // TRUE lets the child inherit the two file handles.
  if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                     environment.data(),
                     nullptr, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // Closed before the files are deleted below, since these handles were opened without sharing for
  // deletion.
  CloseHandle(outFile);
  CloseHandle(errFile);
  if (out) *out = FileBytes(outPath);
  if (err) *err = FileBytes(errPath);
  DeleteFileA(outPath.c_str());
  DeleteFileA(errPath.c_str());
  return static_cast<int>(exitCode);
}

int RunTool(const std::string& arguments, std::string* errors) {
  return RunToolCapturing(arguments, nullptr, errors);
}

// A failed ASSERT_ returns from this function only; the calling test goes on unless it checks for
// the failure itself.
void MakeDocument(const std::string& path, const std::vector<std::string>& pages) {
  if (pages.empty()) {  // the tool makes no empty document; the API does
    ASSERT_EQ(0, XdwTest_CreateDocument(path.c_str())) << path;
    return;
  }
  std::string arguments = "new \"" + path + "\"";
  for (const std::string& page : pages) arguments += " " + page;
  std::string errors;
  ASSERT_EQ(0, RunTool(arguments, &errors)) << arguments << ": " << errors;
}

void PrintTo(const PageFacts& p, std::ostream* os) {
  *os << p.width << "x" << p.height << "@" << p.resolution << " c" << p.compression
      << (p.colour ? " colour" : " grey");
}

// Reads the file in a separate process, so it shows what has been saved, not edits pending in an
// open handle. Each page's object begins with its width, so every `{"width"` found starts a new
// page.
std::vector<PageFacts> ReadPages(const std::string& path) {
  std::string json, errors;
  const int rc = RunToolCapturing("info --json \"" + path + "\"", &json, &errors);
  EXPECT_EQ(0, rc) << path << ": " << errors;
  std::vector<PageFacts> pages;
  for (std::size_t at = json.find("{\"width\""); at != std::string::npos;
       at = json.find("{\"width\"", at + 1)) {
    PageFacts page;
    page.width = IntField(json, at, "width");
    page.height = IntField(json, at, "height");
    page.resolution = IntField(json, at, "resolution");
    page.compression = IntField(json, at, "compression");
    page.colour = IntField(json, at, "colour");
    pages.push_back(page);
  }
  return pages;
}

Image RenderPage(const std::string& document, int page, int dpi) {
  const std::string png = BaseTemp() + UniqueName("tlsplit-page-") + ".png";
  std::string errors;
  const std::string arguments = "render \"" + document + "\" " + std::to_string(page) +
                                " \"" + png + "\" --dpi " + std::to_string(dpi);
  EXPECT_EQ(0, RunTool(arguments, &errors)) << arguments << ": " << errors;
  Image image;
  int channels = 0;
  // The final 1 asks for a single grey channel whatever the file holds; `channels` receives the
  // file's own count and is not used.
  unsigned char* pixels = stbi_load(png.c_str(), &image.width, &image.height, &channels, 1);
  DeleteFileA(png.c_str());
  EXPECT_NE(nullptr, pixels) << "page " << page << " of " << document;
  // An empty image makes RegionDifference answer 255 and RegionMean -1, so a failed rendering does
  // not pass for a match.
  if (pixels == nullptr) return Image();
  image.grey.assign(pixels, pixels + image.width * image.height);
  stbi_image_free(pixels);
  return image;
}

namespace {

// Regions are compared by the averages of 48 x 48 cells, not pixel by pixel, so two images of
// different sizes can be compared and slight scaling differences weigh little.
constexpr int kCells = 48;

// Region bounds are fractions of the image. For a width of 480 and a region from 0.5 to 1, w is
// 240, so cell 0 covers columns 240 to 244 and cell 1 starts at 245.
double CellMean(const Image& image, Region r, int cx, int cy) {
  const double w = (r.x1 - r.x0) * image.width, h = (r.y1 - r.y0) * image.height;
  int x0 = static_cast<int>(r.x0 * image.width + w * cx / kCells);
  int x1 = static_cast<int>(r.x0 * image.width + w * (cx + 1) / kCells);
  int y0 = static_cast<int>(r.y0 * image.height + h * cy / kCells);
  int y1 = static_cast<int>(r.y0 * image.height + h * (cy + 1) / kCells);
  x0 = std::clamp(x0, 0, image.width - 1);
  y0 = std::clamp(y0, 0, image.height - 1);
  // Keeps at least one pixel in the cell, so the division below never has a zero divisor. In a
  // region narrower than 48 pixels, x0 and x1 may both come out as 7; x1 then becomes 8.
  x1 = std::clamp(std::max(x1, x0 + 1), 1, image.width);
  y1 = std::clamp(std::max(y1, y0 + 1), 1, image.height);
  long long sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += image.grey[static_cast<std::size_t>(y) * image.width + x];
  return static_cast<double>(sum) / ((x1 - x0) * (y1 - y0));
}

}  // namespace

// The mean absolute difference of matching cells, from 0 for equal averages to 255 for black
// against white.
double RegionDifference(const Image& a, Region ra, const Image& b, Region rb) {
  if (a.grey.empty() || b.grey.empty()) return 255;
  double total = 0;
  for (int cy = 0; cy < kCells; ++cy)
    for (int cx = 0; cx < kCells; ++cx)
      total += std::abs(CellMean(a, ra, cx, cy) - CellMean(b, rb, cx, cy));
  return total / (kCells * kCells);
}

double RegionMean(const Image& image, Region r) {
  if (image.grey.empty()) return -1;
  double total = 0;
  for (int cy = 0; cy < kCells; ++cy)
    for (int cx = 0; cx < kCells; ++cx) total += CellMean(image, r, cx, cy);
  return total / (kCells * kCells);
}

// Binary mode keeps line endings and control bytes as stored. A file that cannot be opened gives
// an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Also true for a folder, since only the attributes are asked for.
bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

StdoutCapture::StdoutCapture() : path_(BaseTemp() + UniqueName("tlsplit-stdout-")) {
  // Text still buffered belongs to the old output and must leave before descriptor 1 is
  // redirected.
  std::fflush(stdout);
  saved_ = _dup(1);
  const int fd = _open(path_.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
  _dup2(fd, 1);
  // Descriptor 1 now holds its own duplicate, so the file stays open.
  _close(fd);
}

StdoutCapture::~StdoutCapture() {
  Finish();
  DeleteFileA(path_.c_str());
}

// May be called more than once: the first call restores standard output and sets saved_ to -1, and
// later ones only read the file again. The destructor relies on this.
std::string StdoutCapture::Finish() {
  if (saved_ != -1) {
    // Without this, text still in the buffer would go to the restored output and be missing from
    // the file.
    std::fflush(stdout);
    _dup2(saved_, 1);
    _close(saved_);
    saved_ = -1;
  }
  std::string text = FileBytes(path_);
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CR LF pair, so tests can expect plain "\n"; a CR on its own is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

ProgressWindow::ProgressWindow() {
  static const wchar_t* const kClass = L"TwinleafSplitTestProgress";
  // A static, so the class is registered once per process; registering the same name again would
  // fail.
  static const ATOM atom = [] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassW(&wc);
  }();
  (void)atom;
  // A message-only window is never shown and gets no broadcasts, yet it can be posted to like
  // another window.
  hwnd_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

ProgressWindow::~ProgressWindow() { DestroyWindow(hwnd_); }

// Posted progress waits in the queue until this loop dispatches it to Proc, which stores it in
// values_. It must run on the thread that created the window, since PeekMessageW sees only that
// thread's messages. The swap empties values_ for the next call.
std::vector<int> ProgressWindow::Collect() {
  collecting_ = true;
  MSG msg;
  while (PeekMessageW(&msg, hwnd_, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  collecting_ = false;
  std::vector<int> values;
  values.swap(values_);
  return values;
}

LRESULT CALLBACK ProgressWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null for messages that arrive while the window is being created, before the constructor stores
  // the pointer.
  auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr && msg == WM_SPLIT_PROGRESS) {
    self->values_.push_back(static_cast<int>(wp));
    // Progress that arrives outside Collect was sent directly or dispatched by another message
    // loop, and is counted apart.
    if (!self->collecting_) ++self->early_;
    if (lp != 0) ++self->badLparams_;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Manual reset, so once signalled the event stays so for each wait that follows.
CancelEvent::CancelEvent(bool signalled)
    : event_(CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr)),
      previous_(g_hCancelEvent) {
  g_hCancelEvent = event_;
}

CancelEvent::~CancelEvent() {
  // The global gets its earlier handle back before this one is closed, so it does not name a
  // closed handle.
  g_hCancelEvent = previous_;
  CloseHandle(event_);
}

int Call::Int(const std::string& key) const {
  auto it = fields.find(key);
  return it == fields.end() ? -1000000 : std::atoi(it->second.c_str());
}

namespace {
std::string g_journalPath;  // the journal in force, for nesting
}  // namespace

// A nested journal takes over the recording, so calls made during its life are missing from the
// outer one, which resumes when it ends.
Journal::Journal()
    : path_(BaseTemp() + UniqueName("tlsplit-journal-")), previous_(g_journalPath) {
  g_journalPath = path_;
  XdwTest_SetJournal(path_.c_str());
}

Journal::~Journal() {
  g_journalPath = previous_;
  XdwTest_SetJournal(previous_.empty() ? nullptr : previous_.c_str());
  DeleteFileA(path_.c_str());
}

// Parses one call per line. "XDW_DeletePage page=2 -> 0" gives that name, the field page with the
// text "2" and the result 0. Lines without an arrow, and words without an equals sign, are
// skipped.
std::vector<Call> Journal::Calls() const {
  std::vector<Call> calls;
  std::istringstream in(FileBytes(path_));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The last arrow is the one before the result, even if a field's value contains another.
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
      // The size check keeps a single quote character from being taken for both ends.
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
  EXPECT_EQ(0, XdwTest_SetFaults(entries.c_str())) << "malformed faults: " << entries;
}

// Clears the faults altogether. Unlike Journal, this class keeps no earlier setting, so an outer
// Faults would not come back into force.
Faults::~Faults() { XdwTest_SetFaults(nullptr); }

}  // namespace splittest

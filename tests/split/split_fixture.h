// Fixtures for splitting real documents: a private temporary folder, documents made
// by the document tool, page facts and images read back, standard output captured,
// posted progress collected, and the document API's call journal and faults.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <map>
#include <string>
#include <vector>

namespace splittest {

// Points TMP and TEMP at `folder` (which ends in a backslash) for the object's life,
// so GetTempPathA returns it.
class TempPathOverride {
 public:
  explicit TempPathOverride(const std::string& folder);
  ~TempPathOverride();
  TempPathOverride(const TempPathOverride&) = delete;
  TempPathOverride& operator=(const TempPathOverride&) = delete;

 private:
  std::string savedTmp_, savedTemp_;
};

// A fresh folder that is the process's temporary folder while it lives; removed with
// everything in it afterwards.
class TempFolder {
 public:
  // With `length`, the folder path (trailing backslash included) is padded to that
  // many characters; `suffix` ends the folder's name (in the system code page).
  explicit TempFolder(std::size_t length = 0, const wchar_t* suffix = L"");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder with its trailing backslash, as GetTempPathA returns it.
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }
  // Names of the files in the folder, sorted.
  std::vector<std::string> Files() const;

 private:
  std::string path_;
  TempPathOverride override_;
};

// Runs a program from the test binaries' folder; returns its exit code, and its
// standard error in `errors` when given.
int RunTool(const std::string& commandLine, std::string* errors = nullptr);

// Makes a document with the document tool, e.g. {"A3L@100", "A4P@100:colour"}.
void MakeDocument(const std::string& path, const std::vector<std::string>& pages);

struct PageFacts {
  int width = 0;
  int height = 0;
  int resolution = 0;
  int compression = 0;
  int colour = 0;
  bool operator==(const PageFacts& o) const {
    return width == o.width && height == o.height && resolution == o.resolution &&
           compression == o.compression && colour == o.colour;
  }
};
void PrintTo(const PageFacts& p, std::ostream* os);

// The pages of a document as the document tool reports them.
std::vector<PageFacts> ReadPages(const std::string& path);

// A page image in grey levels.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> grey;
};
Image RenderPage(const std::string& document, int page, int dpi);

// A part of an image in fractions of its width and height.
struct Region {
  double x0, y0, x1, y1;
};
constexpr Region kWhole = {0, 0, 1, 1};

// Mean absolute grey-level difference between two regions, each averaged over the
// same grid of cells so that images at different scales compare.
double RegionDifference(const Image& a, Region ra, const Image& b, Region rb);

// Mean grey level of a region (255 is white).
double RegionMean(const Image& image, Region r);

std::string FileBytes(const std::string& path);
bool FileExists(const std::string& path);

// Redirects the C run-time's standard output to a file until Finish().
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  // What was written, with line ends as "\n".
  std::string Finish();

 private:
  std::string path_;
  int saved_ = -1;
};

// A message-only window that collects posted WM_SPLIT_PROGRESS values.
class ProgressWindow {
 public:
  ProgressWindow();
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  // Dispatches what is queued and returns the WPARAMs received since the last
  // Collect(), in order.
  std::vector<int> Collect();
  // Messages that reached the window before Collect(): sent, not posted.
  int delivered_early() const { return early_; }
  // Non-zero LPARAMs seen.
  int bad_lparams() const { return badLparams_; }

 private:
  static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
  HWND hwnd_ = nullptr;
  bool collecting_ = false;
  int early_ = 0;
  int badLparams_ = 0;
  std::vector<int> values_;
};

// A manual-reset event installed as g_hCancelEvent for the object's life.
class CancelEvent {
 public:
  explicit CancelEvent(bool signalled);
  ~CancelEvent();
  CancelEvent(const CancelEvent&) = delete;
  CancelEvent& operator=(const CancelEvent&) = delete;

 private:
  HANDLE event_;
  HANDLE previous_;
};

// One journal line of the document API: call name, key=value fields, result.
struct Call {
  std::string name;
  std::map<std::string, std::string> fields;
  int result = 0;
  int Int(const std::string& key) const;
};

// Journals the document API's calls of this process while it lives; an inner journal
// takes over until it ends.
class Journal {
 public:
  Journal();
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  std::vector<Call> Calls() const;
  // The calls' names, in order, optionally only those with the given name.
  std::vector<std::string> Names() const;
  int Count(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
};

// Injects document API faults ("XDW_DeletePage#1=-7;...") for the object's life; the
// calls are numbered from 1 again from its construction.
class Faults {
 public:
  explicit Faults(const std::string& entries);
  ~Faults();
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;
};

}  // namespace splittest

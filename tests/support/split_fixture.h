// Fixtures for splitting real documents, on the test kit: a private temporary folder
// that is the process's temporary folder, page facts and images read back through the
// document tool, standard output captured, posted progress collected and the run's
// cancel event installed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <map>
#include <string>
#include <vector>

#include "RunSignals.h"
#include "Owners.h"
#include "documents.h"

namespace splittest {

// The kit's override for a folder named in the system code page.
class TempPathOverride : public testkit::TempPathOverride {
 public:
  explicit TempPathOverride(const std::string& folder)
      : testkit::TempPathOverride(testkit::FromSystemCodePage(folder)) {}
};

// The kit's temporary folder; a split test's is the process's temporary folder while it
// lives (TempPath), its path padded to `length` bytes and its name ended by `suffix`
// where asked.
using testkit::TempFolder;
inline testkit::TempFolderShape TempPath(std::size_t length = 0, const wchar_t* suffix = L"") {
  return testkit::TempFolderShape{L"tlsplit", length, suffix, true};
}

using testkit::MakeDocumentThroughTool;

using testkit::PageFacts;
inline std::vector<PageFacts> ReadPages(const std::string& path) {
  return testkit::PagesThroughTool(path);
}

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

// The kit's file calls for paths in the system code page.
inline std::string FileBytes(const std::string& path) {
  return testkit::FileBytes(testkit::FromSystemCodePage(path));
}
inline bool FileExists(const std::string& path) {
  return testkit::Exists(testkit::FromSystemCodePage(path));
}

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

// A manual-reset event installed as the calling thread's run's cancel event for the
// object's life.
class CancelEvent {
 public:
  explicit CancelEvent(bool signalled)
      : event_(CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr)),
        scope_(event_.get()) {}
  HANDLE get() const { return event_.get(); }

 private:
  UniqueHandle event_;
  RunCancelScope scope_;  // after the event, so it is undone before the event closes
};

using testkit::Call;
using testkit::Faults;
using testkit::Journal;

}  // namespace splittest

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

// A scratch path of the kit, in the system code page.
std::string Scratch(const wchar_t* prefix) {
  return testkit::ToSystemCodePage(testkit::ScratchPath(prefix));
}

}  // namespace

// Lets the document tool write the page as a PNG and loads that as grey values, one byte a pixel,
// row by row. A failure is reported to the test and gives an empty image, which the region
// functions below recognise.
Image RenderPage(const std::string& document, int page, int dpi) {
  const std::string png = Scratch(L"tlsplit-page-") + ".png";
  std::string errors;
  const std::string arguments = "render \"" + document + "\" " + std::to_string(page) +
                                " \"" + png + "\" --dpi " + std::to_string(dpi);
  EXPECT_EQ(0, testkit::RunDocumentTool(arguments, nullptr, &errors)) << arguments << ": " << errors;
  Image image;
  int channels = 0;
  // The last argument asks for one channel, so a colour page arrives as grey too.
  unsigned char* pixels = stbi_load(png.c_str(), &image.width, &image.height, &channels, 1);
  DeleteFileA(png.c_str());
  EXPECT_NE(nullptr, pixels) << "page " << page << " of " << document;
  if (pixels == nullptr) return Image();
  image.grey.assign(pixels, pixels + image.width * image.height);
  stbi_image_free(pixels);
  return image;
}

namespace {

constexpr int kCells = 48;

// The mean grey of one cell of a 48 by 48 grid laid over the region. Region edges are fractions of
// the image, so pictures of different sizes can be compared cell by cell. With a width of 960 and
// a region from 0.5 to 1, cell 0 covers columns 480 to 489 and cell 47 columns 950 to 959.
double CellMean(const Image& image, Region r, int cx, int cy) {
  const double w = (r.x1 - r.x0) * image.width, h = (r.y1 - r.y0) * image.height;
  int x0 = static_cast<int>(r.x0 * image.width + w * cx / kCells);
  int x1 = static_cast<int>(r.x0 * image.width + w * (cx + 1) / kCells);
  int y0 = static_cast<int>(r.y0 * image.height + h * cy / kCells);
  int y1 = static_cast<int>(r.y0 * image.height + h * (cy + 1) / kCells);
  x0 = std::clamp(x0, 0, image.width - 1);
  y0 = std::clamp(y0, 0, image.height - 1);
  // A cell narrower than a pixel is widened to one, so the division below never meets an empty
  // cell: at width 24 over the full image, cell 0 runs from 0 to 0 and becomes 0 to 1.
  x1 = std::clamp(std::max(x1, x0 + 1), 1, image.width);
  y1 = std::clamp(std::max(y1, y0 + 1), 1, image.height);
  long long sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += image.grey[static_cast<std::size_t>(y) * image.width + x];
  return static_cast<double>(sum) / ((x1 - x0) * (y1 - y0));
}

}  // namespace

double RegionDifference(const Image& a, Region ra, const Image& b, Region rb) {
  // The greatest difference possible, so that a page that failed to render never passes for a
  // match.
  if (a.grey.empty() || b.grey.empty()) return 255;
  double total = 0;
  for (int cy = 0; cy < kCells; ++cy)
    for (int cx = 0; cx < kCells; ++cx)
      total += std::abs(CellMean(a, ra, cx, cy) - CellMean(b, rb, cx, cy));
  return total / (kCells * kCells);
}

double RegionMean(const Image& image, Region r) {
  // Outside the range 0 to 255 of a real mean.
  if (image.grey.empty()) return -1;
  double total = 0;
  for (int cy = 0; cy < kCells; ++cy)
    for (int cx = 0; cx < kCells; ++cx) total += CellMean(image, r, cx, cy);
  return total / (kCells * kCells);
}

StdoutCapture::StdoutCapture() : path_(Scratch(L"tlsplit-stdout-")) {
  // Text buffered before the capture must still go to the old output. After that descriptor 1 is
  // pointed at the file, with saved_ keeping the old target; fd itself can be closed because
  // descriptor 1 holds the file open.
  std::fflush(stdout);
  saved_ = _dup(1);
  const int fd = _open(path_.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
  _dup2(fd, 1);
  _close(fd);
}

StdoutCapture::~StdoutCapture() {
  // Gives up descriptor 1's hold on the file, which would otherwise stand in the way of deleting
  // it.
  Finish();
  DeleteFileA(path_.c_str());
}

std::string StdoutCapture::Finish() {
  if (saved_ != -1) {
    // Flushed before the switch back, or the last captured text would land in the real output.
    // saved_ at -1 marks the capture as ended, so a later call only reads the file again.
    std::fflush(stdout);
    _dup2(saved_, 1);
    _close(saved_);
    saved_ = -1;
  }
  std::string text = FileBytes(path_);
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Turns CR LF into LF and keeps a CR that stands alone.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

ProgressWindow::ProgressWindow() {
  static const wchar_t* const kClass = L"TwinleafSplitTestProgress";
  // A static initialiser, so the class is registered once per process however many windows are
  // made.
  static const ATOM atom = [] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassW(&wc);
  }();
  (void)atom;
  hwnd_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  // Set only after creation, so Proc sees a null object for the messages of creation itself and
  // passes them on.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

ProgressWindow::~ProgressWindow() { DestroyWindow(hwnd_); }

std::vector<int> ProgressWindow::Collect() {
  // Proc counts a value that arrives while this is false as early: it was delivered by something
  // other than this loop.
  collecting_ = true;
  MSG msg;
  while (PeekMessageW(&msg, hwnd_, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  collecting_ = false;
  std::vector<int> values;
  // The swap empties values_, so the next call returns only what has come since.
  values.swap(values_);
  return values;
}

LRESULT CALLBACK ProgressWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr && msg == WM_SPLIT_PROGRESS) {
    self->values_.push_back(static_cast<int>(wp));
    if (!self->collecting_) ++self->early_;
    if (lp != 0) ++self->badLparams_;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace splittest

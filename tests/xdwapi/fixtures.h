// Fixtures for the document API tests, on the test kit: an owner for document handles and
// a BMP reader of the tests' own to check rendered images.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "documents.h"
#include "xdwapi.h"
#include "xdwapi_pattern.h"
#include "xdwapi_testing.h"

namespace xdwtest {

// The kit's temporary folder; File("name") gives a path in the system code page, as the
// document API takes them.
using testkit::TempFolder;

using testkit::PageSpec;
using testkit::Pixels;

// The pattern the document tool fills the pages of MakeDocument with.
inline uint8_t PatternGrey(int seed, uint32_t x, uint32_t y) { return xdwpattern::Grey(seed, x, y); }
inline void PatternColour(int seed, uint32_t x, uint32_t y, uint8_t bgr[3]) {
  xdwpattern::Colour(seed, x, y, bgr);
}

// Makes a document of patterned pages with the document tool; fails the test on error.
inline void MakeDocument(const std::string& path, const std::vector<PageSpec>& pages) {
  testkit::MakePatternedDocument(path, pages);
}

// An open document handle, closed when the owner goes.
class Doc {
 public:
  Doc() = default;
  explicit Doc(const std::string& path, int mode = XDW_OPEN_EDIT) { Open(path, mode); }
  ~Doc() { Close(); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  int Open(const std::string& path, int mode = XDW_OPEN_EDIT);
  int Close();
  XDW_DOCUMENT_HANDLE Get() const { return h_; }
  int PageCount() const;
  XDW_PAGE_INFO Page(int page) const;
  int Colour(int page) const;

 private:
  XDW_DOCUMENT_HANDLE h_ = nullptr;
  int result_ = 0;
};

// A record with its size field set to `size`, the rest zero.
template <typename Record>
Record Sized(int size) {
  Record r{};
  r.size = size;
  return r;
}

// The document calls a table of calls can be made of.
enum class Target { kDocumentInfo, kPageInfo, kColourInfo, kRender, kDelete, kCreate, kSave, kClose };

// One document call as data, so that a table of calls has one call site. `page` is the
// page or position argument; `record` the size of the information record passed (0
// passes none); `reserved` passes a non-null reserved argument; `suffix` is appended to
// the image path.
struct DocumentCall {
  Target target;
  int page;
  int record;
  bool reserved;
  XDW_IMAGE_OPTION render;
  XDW_CREATE_OPTION create;
  const char* suffix;
};

// Makes `call` on `doc` with `image` as the image path; returns the call's result.
int MakeCall(const DocumentCall& call, XDW_DOCUMENT_HANDLE doc, const std::string& image);

// A decoded BMP: rows from the top down, 1 byte (8-bit files, through the palette's
// blue) or 3 bytes (blue, green, red) per pixel.
struct Image {
  uint32_t width = 0, height = 0;
  int channels = 0;
  int bitCount = 0;
  uint32_t pelsPerMetre = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* At(uint32_t x, uint32_t y) const {
    return &pixels[(static_cast<size_t>(y) * width + x) * channels];
  }
};
bool ReadBmp(const std::string& path, Image* image);

// Renders page `page` at `dpi` in colour (true) or grey and reads it back.
Image RenderPage(XDW_DOCUMENT_HANDLE doc, int page, int dpi, bool colour, const std::string& bmp);

using testkit::RunProcess;

// Path of a program built beside this test executable.
inline std::string BesideThisProgram(const std::string& name) {
  return testkit::ToSystemCodePage(testkit::ProgramFolder()) + "\\" + name;
}

// The lines of a text file, without their line ends.
std::vector<std::string> ReadLines(const std::string& path);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
inline bool Exists(const std::string& path) {
  return testkit::Exists(testkit::FromSystemCodePage(path));
}

}  // namespace xdwtest

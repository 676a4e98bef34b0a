// Fixtures for the document API tests: a temporary folder, documents made from
// patterned rasters (every pixel tells where it came from), an owner for handles,
// and a BMP reader of the tests' own to check rendered images.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "xdwapi.h"
#include "xdwapi_testing.h"

namespace xdwtest {

// A folder under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

struct PageSpec {
  int width, height;  // hundredths of a millimetre
  int dpi = 100;
  bool colour = false;
  int compression = 1;
  int seed = 0;  // makes pages of one document tell apart
};

uint32_t Pixels(int length, int dpi);

// The patterned pixel of a page at (x, y): grey value, or blue, green, red.
uint8_t PatternGrey(int seed, uint32_t x, uint32_t y);
void PatternColour(int seed, uint32_t x, uint32_t y, uint8_t bgr[3]);

// Makes a document of patterned pages through the tool calls; fails the test on error.
void MakeDocument(const std::string& path, const std::vector<PageSpec>& pages);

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

// Runs `commandLine` with extra environment variables ("NAME=value"), waits for it and
// returns its exit code (-1 when it cannot start); its output goes to *out and *err.
int RunProcess(const std::string& commandLine, const std::vector<std::string>& environment,
               std::string* out, std::string* err);

// Path of a program built beside this test executable.
std::string BesideThisProgram(const std::string& name);

// The lines of a text file, without their line ends.
std::vector<std::string> ReadLines(const std::string& path);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool Exists(const std::string& path);

}  // namespace xdwtest

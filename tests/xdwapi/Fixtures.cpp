// Fixtures for the document API tests.
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace xdwtest {

namespace {

// Works depth first, because RemoveDirectory takes only an empty folder. Failures are ignored, so
// calling it for a folder that does not exist does nothing; the TempFolder constructor relies on
// that.
void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      // Without this the recursion would enter the folder itself and its parent. In a do-while
      // loop, continue still evaluates the condition, so the search moves on to the next entry.
      if (name == "." || name == "..") continue;
      const std::string path = dir + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        // DeleteFile refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &found));
    // An open search keeps the folder in use, so it has to end before the folder can be removed.
    FindClose(find);
  }
  RemoveDirectoryA(dir.c_str());
}

uint32_t Le32(const uint8_t* p) {
  // Bytes promote to int, and a top byte of 80 hex or more shifted by 24 would not fit there,
  // hence the cast to unsigned.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// Process id and serial keep folders apart between processes and within one. Ids are reused by the
// system, so whatever an earlier run left under the same name is removed before the folder is
// created.
TempFolder::TempFolder() {
  char dir[MAX_PATH + 1];
  GetTempPathA(sizeof dir, dir);
  static int serial = 0;
  char name[64];
  std::snprintf(name, sizeof name, "xdwtest-%lx-%d", GetCurrentProcessId(), ++serial);
  path_ = std::string(dir) + name;
  RemoveTree(path_);
  CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

// Lengths are in hundredths of a millimetre, 2540 to the inch, and adding 1270 rounds to the
// nearest pixel. 21000 at 20 dpi gives 421270 / 2540 = 165. The product is formed in 64 bits so
// that large pages do not overflow.
uint32_t Pixels(int length, int dpi) {
  return static_cast<uint32_t>((static_cast<int64_t>(length) * dpi + 1270) / 2540);
}

// A test can compute the expected value of any pixel from seed and position alone. Seed 8 at (5,
// 5) gives (15 + 35 + 296) % 251 = 95.
uint8_t PatternGrey(int seed, uint32_t x, uint32_t y) {
  return static_cast<uint8_t>((x * 3 + y * 7 + static_cast<uint32_t>(seed) * 37) % 251);
}

// Channels are in bitmap order: blue, green, red. Each has its own weights and modulus, so swapped
// channels or axes show up. The seed changes blue and green only.
void PatternColour(int seed, uint32_t x, uint32_t y, uint8_t bgr[3]) {
  bgr[0] = static_cast<uint8_t>((x + static_cast<uint32_t>(seed) * 11) % 251);
  bgr[1] = static_cast<uint8_t>((y * 3 + static_cast<uint32_t>(seed) * 5) % 241);
  bgr[2] = static_cast<uint8_t>((x * 5 + y) % 239);
}

// The ASSERT macros leave only this function; a caller that must stop has to check for the failure
// itself.
void MakeDocument(const std::string& path, const std::vector<PageSpec>& pages) {
  ASSERT_EQ(0, XdwTest_CreateDocument(path.c_str()));
  Doc doc(path);
  ASSERT_NE(nullptr, doc.Get());
  for (size_t i = 0; i < pages.size(); ++i) {
    const PageSpec& p = pages[i];
    const uint32_t w = Pixels(p.width, p.dpi), h = Pixels(p.height, p.dpi);
    const int ch = p.colour ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * ch);
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = &pixels[static_cast<size_t>(y) * w * ch];
      for (uint32_t x = 0; x < w; ++x) {
        if (p.colour) PatternColour(p.seed, x, y, row + 3 * x);
        else row[x] = PatternGrey(p.seed, x, y);
      }
    }
    XDWTEST_RASTER_PAGE r{};
    r.size = sizeof r;
    r.width = p.width;
    r.height = p.height;
    r.resolution = p.dpi;
    r.compression = p.compression;
    r.colour = p.colour ? 1 : 0;
    r.pixelWidth = static_cast<int>(w);
    r.pixelHeight = static_cast<int>(h);
    // The rows in the buffer are packed without padding: 165 grey pixels take 165 bytes, not the
    // 168 of a bitmap row.
    r.stride = static_cast<int>(w) * ch;
    r.pixels = pixels.data();
    ASSERT_EQ(0, XdwTest_InsertRasterPage(doc.Get(), static_cast<int>(i + 1), &r));
  }
  // Inserted pages reach the file only through a save, since closing alone discards them.
  ASSERT_EQ(0, XDW_SaveDocument(doc.Get(), nullptr));
  ASSERT_EQ(0, doc.Close());
}

// A Doc holds one handle at a time, so an earlier document is closed first and its close code is
// dropped.
int Doc::Open(const std::string& path, int mode) {
  Close();
  XDW_OPEN_MODE m{sizeof m, mode, 1};
  return XDW_OpenDocumentHandle(path.c_str(), &h_, &m);
}

// Returns 0 when nothing is open, so a second call does no harm. The handle is forgotten even if
// the close fails, and is never passed on again.
int Doc::Close() {
  if (!h_) return 0;
  const int rc = XDW_CloseDocumentHandle(h_, nullptr);
  h_ = nullptr;
  return rc;
}

// EXPECT is used because ASSERT cannot return from a function with a result. The zeroed record
// keeps the returned value defined after a failed call.
int Doc::PageCount() const {
  XDW_DOCUMENT_INFO info{};
  info.size = sizeof info;
  EXPECT_EQ(0, XDW_GetDocumentInformation(h_, &info));
  return info.pageCount;
}

XDW_PAGE_INFO Doc::Page(int page) const {
  XDW_PAGE_INFO info{};
  info.size = sizeof info;
  EXPECT_EQ(0, XDW_GetPageInformation(h_, page, &info)) << "page " << page;
  return info;
}

int Doc::Colour(int page) const {
  XDW_PAGE_COLOR_INFO info{};
  info.size = sizeof info;
  EXPECT_EQ(0, XDW_GetPageColorInformation(h_, page, &info, nullptr)) << "page " << page;
  return info.colour;
}

// Takes uncompressed bitmaps of 8 or 24 bits and delivers packed rows, top row first. A false
// result can leave the sizes in the image already set.
bool ReadBmp(const std::string& path, Image* image) {
  const std::vector<uint8_t> f = ReadFileBytes(path);
  // 54 bytes are the 14 of the file header and the 40 of the info header, which covers each fixed
  // offset read below.
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return false;
  const uint32_t offset = Le32(&f[10]);
  const int32_t w = static_cast<int32_t>(Le32(&f[18]));
  const int32_t h = static_cast<int32_t>(Le32(&f[22]));
  const int bits = f[28] | (f[29] << 8);
  if (w <= 0 || h == 0 || (bits != 8 && bits != 24) || Le32(&f[30]) != 0) return false;
  // A negative height marks a bitmap stored from the top row down; a positive one is stored from
  // the bottom up.
  const bool topDown = h < 0;
  image->width = static_cast<uint32_t>(w);
  image->height = static_cast<uint32_t>(topDown ? -h : h);
  image->bitCount = bits;
  image->channels = bits == 8 ? 1 : 3;
  image->pelsPerMetre = Le32(&f[38]);
  // Bitmap rows are padded to a multiple of four bytes: 165 pixels of 24 bits take 495 bytes and
  // are stored in 496.
  const size_t stride = (static_cast<size_t>(image->width) * (bits / 8) + 3) & ~static_cast<size_t>(3);
  if (offset + stride * image->height > f.size()) return false;
  // The palette follows the info header, whose first field is its own length; with 40 it starts at
  // byte 54.
  const uint8_t* palette = &f[14 + Le32(&f[14])];
  image->pixels.resize(static_cast<size_t>(image->width) * image->height * image->channels);
  for (uint32_t y = 0; y < image->height; ++y) {
    const uint8_t* src = &f[offset + stride * (topDown ? y : image->height - 1 - y)];
    uint8_t* dst = &image->pixels[static_cast<size_t>(y) * image->width * image->channels];
    if (bits == 8) {
      // A palette entry has four bytes. The first is blue, which equals the grey level when the
      // entry is a grey.
      for (uint32_t x = 0; x < image->width; ++x) dst[x] = palette[4 * src[x]];
    } else {
      std::copy(src, src + 3 * image->width, dst);
    }
  }
  return true;
}

// The bitmap stays on disk after the call, and the fixture of the API tests uses it as the image
// to insert.
Image RenderPage(XDW_DOCUMENT_HANDLE doc, int page, int dpi, bool colour, const std::string& bmp) {
  XDW_IMAGE_OPTION option{sizeof option, dpi, colour ? XDW_IMAGE_COLOUR : XDW_IMAGE_GREY};
  Image image;
  EXPECT_EQ(0, XDW_ConvertPageToImageFile(doc, page, bmp.c_str(), &option));
  EXPECT_TRUE(ReadBmp(bmp, &image)) << bmp;
  return image;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// True for folders as well as files.
bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace xdwtest

// Page-sized images as streams of rows: reading image files (BMP streamed from the
// file, PNG and JPEG decoded whole), writing BMP files, and the pixel arithmetic that
// sizes rasters. Pixels are 1 byte of grey or 3 bytes blue, green, red, as in BMP.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Win32.h"

namespace xdw {

// Bounds on what a page or image may be, so that no input can ask for a huge allocation.
constexpr uint32_t kMaxSide = 65535;
constexpr uint64_t kMaxImageFileBytes = 256ull << 20;  // for formats decoded whole
constexpr uint64_t kMaxDecodedBytes = 256ull << 20;    // a whole decoded PNG or JPEG
constexpr uint64_t kMaxRasterBytes = 3ull << 30;     // a streamed page raster

// Pixels across `length` hundredths of a millimetre at `dpi`, rounded, at least 1.
inline uint32_t PixelsFor(int length, int dpi) {
  const int64_t n = (static_cast<int64_t>(length) * dpi + 1270) / 2540;
  return n < 1 ? 1 : static_cast<uint32_t>(std::min<int64_t>(n, 0xFFFFFFFFll));
}

inline size_t RowBytes(uint32_t width, int channels) {
  return static_cast<size_t>(width) * static_cast<size_t>(channels);
}

// Rows of an image, read from the top down.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Row y, 0 at the top; y is never smaller than in the call before. The row stays
  // valid until the next call.
  virtual int Row(uint32_t y, const uint8_t** row) = 0;

  uint32_t width = 0, height = 0;
  int channels = 1;  // 1 grey, 3 blue-green-red
  int dpi = 0;       // 0 when the file records none
};

// Opens an image file: BMP of 8 (grey or palette), 24 or 32 bits is streamed; other BMP
// forms, PNG and JPEG are decoded whole. XDW_E_BAD_IMAGE when it cannot be read.
int OpenImageFile(const char* path, std::unique_ptr<RowSource>* source);

// Writes an uncompressed BMP (8-bit grey with a grey palette, or 24-bit) row by row
// from the top down, storing it bottom-up as readers expect.
class BmpWriter {
 public:
  int Create(const char* path, uint32_t width, uint32_t height, int channels, int dpi);
  // Buffer for the next row, to be filled with RowBytes(width, channels) bytes.
  int NextRow(uint8_t** row);
  int Finish();
  // Deletes the file unless Finish succeeded.
  ~BmpWriter();

 private:
  int FlushBlock();

  std::string path_;
  UniqueFile file_;
  uint32_t width_ = 0, height_ = 0;
  size_t stride_ = 0;
  uint32_t blockStart_ = 0, blockRows_ = 0, filled_ = 0, capacity_ = 0;
  uint64_t dataOffset_ = 0;
  std::vector<uint8_t> block_;
  bool finished_ = false;
};

// Converts one row between grey and colour (or copies it), `width` pixels.
void ConvertRow(const uint8_t* src, int srcChannels, uint8_t* dst, int dstChannels,
                uint32_t width);

// Writes `source` as a PNG file at its resolution (the document tool's output).
int WritePng(const char* path, RowSource& source);

}  // namespace xdw

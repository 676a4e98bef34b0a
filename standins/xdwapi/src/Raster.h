// Page-sized images as streams of rows: reading image files (BMP streamed from the
// file, PNG and JPEG decoded whole), writing BMP files, and the pixel arithmetic that
// sizes rasters. Pixels are 1 byte of grey or 3 bytes blue, green, red, as in BMP.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Tasks.h"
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

// Where the rows of an uncompressed image file lie, byte for byte as a page holds them:
// row y (0 at the top) starts at RowOffset(y). Threads of their own may read them there.
struct StoredRows {
  HANDLE file = INVALID_HANDLE_VALUE;  // not owned: the source's
  uint64_t dataOffset = 0;
  size_t stride = 0;  // bytes from one stored row to the next
  uint32_t height = 0;
  bool topDown = false;

  uint64_t RowOffset(uint32_t y) const {
    return dataOffset + static_cast<uint64_t>(topDown ? y : height - 1 - y) * stride;
  }
};

// Rows of an image, read from the top down.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // True, with *where filled in, when the rows are stored in the file as Row gives them.
  virtual bool Stored(StoredRows*) const { return false; }
  // Row y, 0 at the top; y is never smaller than in the call before. The row stays
  // valid until the next call.
  virtual int Row(uint32_t y, const uint8_t** row) = 0;

  uint32_t width = 0, height = 0;
  int channels = 1;  // 1 grey, 3 blue-green-red
  int dpi = 0;       // 0 when the file records none
};

// A block of rows that a worker reads from a file or writes to it while the caller
// works on another block. Without workers it is read or written at once.
struct FileBlock : Task {
  void Run() override;
  // Hands the block to `workers` (may be null).
  void Post(TaskThreads* workers);
  // Waits for a block handed out; its result (0 when none was).
  int Collect(TaskThreads* workers);

  bool write = false;
  HANDLE file = INVALID_HANDLE_VALUE;  // not owned
  uint64_t at = 0;
  size_t size = 0;
  std::vector<uint8_t> data;
  int result = 0;
  bool busy = false;
};

// Opens an image file: BMP of 8 (grey or palette), 24 or 32 bits is streamed, the next
// block of rows read ahead by `workers` (not owned, may be null; must outlive the
// source); other BMP forms, PNG and JPEG are decoded whole. XDW_E_BAD_IMAGE when it
// cannot be read.
int OpenImageFile(const char* path, std::unique_ptr<RowSource>* source,
                  TaskThreads* workers = nullptr);

// Writes an uncompressed BMP (8-bit grey with a grey palette, or 24-bit) row by row
// from the top down, storing it bottom-up as readers expect. With workers (not owned,
// may be null), a filled block is written while the next one fills.
class BmpWriter {
 public:
  explicit BmpWriter(TaskThreads* workers = nullptr) : workers_(workers) {}
  BmpWriter(const BmpWriter&) = delete;
  BmpWriter& operator=(const BmpWriter&) = delete;
  int Create(const char* path, uint32_t width, uint32_t height, int channels, int dpi);
  // Buffer for the next row, to be filled with RowBytes(width, channels) bytes.
  int NextRow(uint8_t** row);
  int Finish();
  // Instead of NextRow and Finish: writes the bytes [offset, offset + size) of the rows
  // from the top down, unpadded, where the file keeps them, using `scratch`. May be
  // called from several threads at once; the rows together must cover the image.
  int Place(uint64_t offset, const uint8_t* data, size_t size, std::vector<uint8_t>* scratch) const;
  int FinishPlaced();
  // Deletes the file unless Finish succeeded.
  ~BmpWriter();

 private:
  int FlushBlock();

  TaskThreads* workers_;  // not owned
  std::string path_;
  UniqueFile file_;
  uint32_t width_ = 0, height_ = 0;
  size_t rowBytes_ = 0, stride_ = 0;
  uint32_t blockStart_ = 0, blockRows_ = 0, filled_ = 0, capacity_ = 0;
  uint64_t dataOffset_ = 0;
  FileBlock blocks_[2];  // one being filled, the other perhaps being written
  int filling_ = 0;
  bool finished_ = false;
};

// Converts one row between grey and colour (or copies it), `width` pixels.
void ConvertRow(const uint8_t* src, int srcChannels, uint8_t* dst, int dstChannels,
                uint32_t width);

// Writes `source` as a PNG file at its resolution (the document tool's output).
int WritePng(const char* path, RowSource& source);

}  // namespace xdw

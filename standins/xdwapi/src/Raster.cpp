// Image files as streams of rows: BMP read and written in blocks of rows, PNG and
// JPEG decoded whole through stb_image, PNG written with zlib.
#include "Raster.h"

#include <zlib.h>

#include <cstring>

#include "StbImage.h"
#include "xdwapi.h"

namespace xdw {

namespace {

constexpr size_t kBlockBytes = 4 << 20;  // rows are read and written in blocks about this big
constexpr size_t kPlaceBytes = 256 << 10;  // rows placed by one write, at most (or one row)
constexpr int kPngLevel = 1;             // PNGs here are for looking at: speed over size

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned before the shift, because a byte of 0x80 or more moved up 24
// bits does not fit a signed int.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One inch is 0.0254 m, so dpi is ppm * 254 / 10000, and the 5000 rounds to nearest: 11811 gives
// 3004994 / 10000 = 300. Zero and values above 1,000,000 count as no recorded resolution and give
// 0.
int DpiFromPelsPerMetre(uint32_t ppm) {
  if (ppm == 0 || ppm > 1000000) return 0;
  return static_cast<int>((static_cast<uint64_t>(ppm) * 254 + 5000) / 10000);
}

// The inverse of DpiFromPelsPerMetre, also rounded: 300 dpi gives 3000127 / 254 = 11811, which
// reads back as 300.
uint32_t PelsPerMetre(int dpi) {
  return static_cast<uint32_t>((static_cast<uint64_t>(dpi) * 10000 + 127) / 254);
}

// An uncompressed BMP streamed from its file in blocks of rows.
class BmpSource : public RowSource {
 public:
  static constexpr int kOtherForm = 1;

  // 0 when the file is a BMP form streamed here, kOtherForm when it is some other
  // form, an error when it is one of these forms but damaged.
  int Parse(HANDLE file, uint64_t fileSize) {
    // 14 bytes of file header and the first 40 of the info header. A file too short for them is
    // left to the general decoder rather than reported as damaged.
    uint8_t h[54];
    size_t got = 0;
    if (ReadAt(file, 0, h, sizeof h, &got) || got != sizeof h) return kOtherForm;
    if (h[0] != 'B' || h[1] != 'M') return kOtherForm;
    const uint32_t dataOffset = Le32(h + 10);
    const uint32_t infoSize = Le32(h + 14);
    const int32_t w = static_cast<int32_t>(Le32(h + 18));
    const int32_t hgt = static_cast<int32_t>(Le32(h + 22));
    const uint16_t planes = Le16(h + 26), bits = Le16(h + 28);
    const uint32_t compression = Le32(h + 30);
    // Longer info headers are accepted because the fields used here all lie in the first 40 bytes;
    // infoSize is then needed only to find the palette.
    if (infoSize < 40 || infoSize > 1024 || planes != 1 || compression != 0) return kOtherForm;
    if (bits != 8 && bits != 24 && bits != 32) return kOtherForm;
    // INT32_MIN has no positive counterpart in 32 bits, so it must be turned away before the
    // height is negated below.
    if (w <= 0 || hgt == 0 || hgt == INT32_MIN) return kOtherForm;
    width = static_cast<uint32_t>(w);
    topDown_ = hgt < 0;
    height = static_cast<uint32_t>(topDown_ ? -hgt : hgt);
    if (width > kMaxSide || height > kMaxSide) return kOtherForm;
    bytes_ = bits / 8;
    // BMP rows are padded to a multiple of four bytes: 5 pixels of 3 bytes take 15 bytes and a
    // stride of 16.
    stride_ = (RowBytes(width, bytes_) + 3) & ~static_cast<size_t>(3);
    dataOffset_ = dataOffset;
    // Computed in 64 bits so a large image cannot wrap around. Once this holds, each block Load
    // asks for lies within the size the file had when it was opened.
    if (dataOffset_ + static_cast<uint64_t>(stride_) * height > fileSize) return XDW_E_BAD_IMAGE;
    dpi = DpiFromPelsPerMetre(Le32(h + 38));
    if (bits == 8) {
      uint32_t colours = Le32(h + 46);
      // A count of 0 stands for the full 256 entries in this format. The cap also keeps the read
      // below within `pal`.
      if (colours == 0 || colours > 256) colours = 256;
      const uint64_t paletteAt = 14ull + infoSize;
      if (paletteAt + 4ull * colours > dataOffset_) return XDW_E_BAD_IMAGE;
      uint8_t pal[1024];
      if (ReadAt(file, paletteAt, pal, 4 * colours, &got) || got != 4 * colours)
        return XDW_E_BAD_IMAGE;
      bool grey = true, identity = true;
      // Room for all 256 indices, whatever the file declares, so a pixel byte can index it without
      // a check; entries the file does not give stay black.
      palette_.assign(256 * 3, 0);
      for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t b = pal[4 * i], g = pal[4 * i + 1], r = pal[4 * i + 2];
        palette_[3 * i] = b;
        palette_[3 * i + 1] = g;
        palette_[3 * i + 2] = r;
        if (b != g || g != r) grey = false;
        if (b != i || g != i || r != i) identity = false;
      }
      // With a short palette, pixel values beyond its end must come out black, so the file's bytes
      // cannot be passed through unchanged.
      if (colours < 256) identity = false;
      channels = grey ? 1 : 3;
      // A grey palette gives one channel even when its entries are out of order, as in an inverted
      // ramp; then each pixel goes through the palette. Only the ramp 0, 1, ... 255 lets the
      // stored bytes serve as rows directly.
      mapped_ = !identity;
    } else {
      channels = 3;
      // 24-bit rows are already in blue, green, red order; 32-bit rows are mapped to drop their
      // fourth byte.
      mapped_ = bits == 32;
    }
    if (mapped_) converted_.resize(RowBytes(width, channels));
    // With a stride of 7440 a block holds 4194304 / 7440 = 563 rows. A row longer than a block
    // still gets a block of one row.
    const size_t rows = std::max<size_t>(1, kBlockBytes / stride_);
    capacity_ = static_cast<uint32_t>(std::min<size_t>(rows, height));
    return 0;
  }

  // Succeeds only when the stored bytes are already the rows callers want, so they can read the
  // file themselves. The handle stays owned by this source and is valid only as long as it lives.
  bool Stored(StoredRows* where) const override {
    if (mapped_) return false;
    where->file = file_.get();
    where->dataOffset = dataOffset_;
    where->stride = stride_;
    where->height = height;
    where->topDown = topDown_;
    return true;
  }

  // Called after a successful Parse and before the first Row, since Load reads through file_ and
  // not through the handle Parse was given.
  void Own(UniqueFile file, TaskThreads* workers) {
    file_ = std::move(file);
    workers_ = workers;
  }
  ~BmpSource() override {
    // A read still under way writes into these buffers through file_, so it must end before the
    // members are destroyed.
    for (FileBlock& b : blocks_) b.Collect(workers_);
  }

  // The row points into a block or into converted_, both of which are reused, so it is good only
  // until the next call. Rows asked for in rising order make use of the read-ahead; a row outside
  // the current block loads a new block that starts at that row.
  int Row(uint32_t y, const uint8_t** row) override {
    if (y >= height) return XDW_E_INVALID_ARG;
    if (!loaded_ || y < blockStart_ || y >= blockStart_ + blockRows_) {
      if (int e = Load(y)) return e;
    }
    // In a bottom-up file the block's first row comes last in the buffer: for a block of rows 0 to
    // 9, row 0 is in slot 9 and row 9 in slot 0.
    const uint32_t slot = topDown_ ? y - blockStart_ : blockStart_ + blockRows_ - 1 - y;
    const uint8_t* p = blocks_[current_].data.data() + static_cast<size_t>(slot) * stride_;
    if (!mapped_) {
      *row = p;
      return 0;
    }
    uint8_t* out = converted_.data();
    if (bytes_ == 4) {
      for (uint32_t x = 0; x < width; ++x, p += 4, out += 3) {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
      }
    } else if (channels == 1) {
      // One component is enough, since a single channel here means that the three are equal in
      // every palette entry.
      for (uint32_t x = 0; x < width; ++x) out[x] = palette_[3 * p[x]];
    } else {
      for (uint32_t x = 0; x < width; ++x, out += 3) std::memcpy(out, &palette_[3 * p[x]], 3);
    }
    *row = converted_.data();
    return 0;
  }

 private:
  // The block of rows from y on: the one read ahead when it is that one, else read now.
  // Then the block after it is read ahead into the other buffer.
  int Load(uint32_t y) {
    // The blocks are made on the first row asked for: readers of Stored rows need none.
    if (blocks_[0].data.empty())
      for (FileBlock& b : blocks_) b.data.resize(stride_ * capacity_);
    FileBlock& ahead = blocks_[1 - current_];
    // Must be worked out before Collect, which clears `busy`.
    const bool wasAhead = ahead.busy && aheadStart_ == y;
    // Collected even when another block is wanted, because the buffer must be idle before it is
    // reused. An error counts only if these were the rows asked for; one from an unwanted
    // read-ahead is dropped.
    if (int e = ahead.Collect(workers_); e && wasAhead) return e;
    if (wasAhead) {
      current_ = 1 - current_;
    } else {
      Place(blocks_[current_], y);
      blocks_[current_].Run();
      if (blocks_[current_].result) return blocks_[current_].result;
    }
    blockStart_ = y;
    blockRows_ = std::min(capacity_, height - y);
    loaded_ = true;
    const uint32_t next = y + blockRows_;
    // Without workers Post would read in this thread and save nothing, so the next block is then
    // read only when it is asked for.
    if (next < height && workers_ && workers_->Count() > 0) {
      Place(blocks_[1 - current_], next);
      aheadStart_ = next;
      blocks_[1 - current_].Post(workers_);
    }
    return 0;
  }

  // Sets `block` to read the rows from y on. Bottom-up files keep the block's rows in
  // reverse order, still one contiguous range.
  void Place(FileBlock& block, uint32_t y) {
    const uint32_t rows = std::min(capacity_, height - y);
    // With 100 rows and a block of 30, a bottom-up file holds rows 0 to 29 from file row 100 - 0 -
    // 30 = 70 on.
    const uint64_t firstFileRow = topDown_ ? y : height - y - rows;
    block.write = false;
    block.file = file_.get();
    block.at = dataOffset_ + firstFileRow * stride_;
    block.size = stride_ * rows;
  }

  UniqueFile file_;
  bool topDown_ = false, mapped_ = false, loaded_ = false;
  int bytes_ = 1;
  size_t stride_ = 0;
  uint64_t dataOffset_ = 0;
  uint32_t blockStart_ = 0, blockRows_ = 0, capacity_ = 0;
  TaskThreads* workers_ = nullptr;  // not owned
  FileBlock blocks_[2];             // the current block and the one read ahead
  int current_ = 0;
  // Has meaning only while the other block is busy.
  uint32_t aheadStart_ = 0;
  std::vector<uint8_t> palette_, converted_;
};

// A whole decoded image in memory.
class MemorySource : public RowSource {
 public:
  // The whole image stays in memory, so unlike BmpSource's rows these remain valid as long as the
  // source does.
  int Row(uint32_t y, const uint8_t** row) override {
    if (y >= height) return XDW_E_INVALID_ARG;
    *row = pixels.get() + RowBytes(width, channels) * y;
    return 0;
  }
  StbPixels pixels;
};

// Resolution recorded in a PNG (pHYs) or JPEG (JFIF) held in memory; 0 when none.
int RecordedDpi(const uint8_t* data, size_t size) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
    size_t at = 8;
    // Walks the chunks; the 12 bytes are the length, type and checksum around each chunk's data.
    while (at + 12 <= size) {
      const uint32_t len = Be32(data + at);
      // Written as a subtraction so a huge length cannot overflow; the loop condition keeps it
      // from going below zero.
      if (len > size - at - 12) break;
      const uint8_t* type = data + at + 4;
      if (std::memcmp(type, "pHYs", 4) == 0 && len >= 9) {
        const uint8_t* p = type + 4;
        const uint32_t ppm = Be32(p);
        // Unit 1 is the metre. With any other unit the numbers give only the pixel's shape, not a
        // resolution.
        return p[8] == 1 ? DpiFromPelsPerMetre(ppm) : 0;
      }
      // pHYs has to come before the image data, so there is no point in looking further.
      if (std::memcmp(type, "IDAT", 4) == 0) break;
      at += 12 + len;
    }
    return 0;
  }
  // The JFIF segment is recognised only directly after the start marker; a JPEG that begins with
  // another segment gives 0.
  if (size >= 18 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF && data[3] == 0xE0 &&
      std::memcmp(data + 6, "JFIF", 5) == 0) {
    const int units = data[13];
    const int density = (data[14] << 8) | data[15];
    if (units == 1) return density;
    // Dots per centimetre, rounded: 118 gives (118 * 254 + 50) / 100 = 300 dpi.
    if (units == 2) return (density * 254 + 50) / 100;
  }
  return 0;
}

// Reads the file into memory and checks the dimensions StbInfo reports before StbDecode runs, so
// an oversized image is refused before its pixels are decoded.
int DecodeWhole(HANDLE file, uint64_t fileSize, std::unique_ptr<RowSource>* source) {
  if (fileSize == 0 || fileSize > kMaxImageFileBytes) return XDW_E_BAD_IMAGE;
  std::vector<uint8_t> bytes(static_cast<size_t>(fileSize));
  size_t got = 0;
  if (int e = ReadAt(file, 0, bytes.data(), bytes.size(), &got)) return e;
  if (got != bytes.size()) return XDW_E_BAD_IMAGE;
  int w = 0, h = 0, comp = 0;
  if (!StbInfo(bytes.data(), bytes.size(), &w, &h, &comp)) return XDW_E_BAD_IMAGE;
  if (w <= 0 || h <= 0 || static_cast<uint32_t>(w) > kMaxSide || static_cast<uint32_t>(h) > kMaxSide)
    return XDW_E_TOO_LARGE;
  // Grey with alpha becomes one channel and colour with alpha three, so rows have the same two
  // layouts as those from BmpSource.
  const int channels = comp >= 3 ? 3 : 1;
  if (static_cast<uint64_t>(w) * h * channels > kMaxDecodedBytes) return XDW_E_TOO_LARGE;
  auto image = std::make_unique<MemorySource>();
  image->pixels = StbDecode(bytes.data(), bytes.size(), channels, &w, &h);
  if (!image->pixels) return XDW_E_BAD_IMAGE;
  image->width = static_cast<uint32_t>(w);
  image->height = static_cast<uint32_t>(h);
  image->channels = channels;
  image->dpi = RecordedDpi(bytes.data(), bytes.size());
  if (channels == 3) {  // stb gives red first; rows here are blue first
    uint8_t* p = image->pixels.get();
    for (uint64_t i = 0, n = static_cast<uint64_t>(w) * h; i < n; ++i, p += 3) std::swap(p[0], p[2]);
  }
  *source = std::move(image);
  return 0;
}

}  // namespace

// Runs on a worker or in the calling thread, and leaves its outcome in `result` for whoever
// collects it. A short read is an error, as blocks are placed only over rows the file should hold.
void FileBlock::Run() {
  if (write) {
    result = WriteAt(file, at, data.data(), size);
    return;
  }
  size_t got = 0;
  result = ReadAt(file, at, data.data(), size, &got);
  if (result == 0 && got != size) result = XDW_E_BAD_IMAGE;
}

// Without workers the work is done before this returns and `busy` stays false. Collect then
// reports 0, so the caller has to look at `result` itself, as FlushBlock does.
void FileBlock::Post(TaskThreads* workers) {
  if (workers && workers->Count() > 0) {
    busy = true;
    workers->Post(this);
  } else {
    Run();
  }
}

// Reports an error once: the block is idle afterwards, and a second call returns 0.
int FileBlock::Collect(TaskThreads* workers) {
  if (!busy) return 0;
  workers->Wait(this);
  busy = false;
  return result;
}

// BMP forms that BmpSource can stream keep the file open and hand it over with the source. Other
// files, including BMPs in other forms, are decoded whole, and the file is closed on return. A
// damaged BMP of a streamed form is an error and is not tried again with the other decoder.
int OpenImageFile(const char* path, std::unique_ptr<RowSource>* source, TaskThreads* workers) {
  if (!path || !*path) return XDW_E_INVALID_ARG;
  UniqueFile file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return LastError();
  uint64_t size = 0;
  if (int e = FileSize(file.get(), &size)) return e;
  uint8_t magic[2] = {};
  size_t got = 0;
  if (int e = ReadAt(file.get(), 0, magic, 2, &got)) return e;
  if (got == 2 && magic[0] == 'B' && magic[1] == 'M') {
    auto bmp = std::make_unique<BmpSource>();
    const int parsed = bmp->Parse(file.get(), size);
    if (parsed == 0) {
      bmp->Own(std::move(file), workers);
      *source = std::move(bmp);
      return 0;
    }
    if (parsed != BmpSource::kOtherForm) return parsed;
  }
  return DecodeWhole(file.get(), size, source);
}

// Channel counts are 1 or 3. The luma weights 29, 150 and 77 add up to 256, so white stays 255,
// and pure red gives (255 * 77 + 128) >> 8 = 77.
void ConvertRow(const uint8_t* src, int srcChannels, uint8_t* dst, int dstChannels,
                uint32_t width) {
  if (srcChannels == dstChannels) {
    std::memcpy(dst, src, RowBytes(width, srcChannels));
  } else if (srcChannels == 1) {
    for (uint32_t x = 0; x < width; ++x, dst += 3) dst[0] = dst[1] = dst[2] = src[x];
  } else {
    // Rec. 601 luma in integers; blue, green, red order.
    for (uint32_t x = 0; x < width; ++x, src += 3)
      dst[x] = static_cast<uint8_t>((src[0] * 29 + src[1] * 150 + src[2] * 77 + 128) >> 8);
  }
}

// Writes the header and palette at once, so only rows remain. They then come either through
// NextRow, ended by Finish, or through Place, ended by FinishPlaced.
int BmpWriter::Create(const char* path, uint32_t width, uint32_t height, int channels, int dpi) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return XDW_E_TOO_LARGE;
  path_ = path;
  file_.reset(CreateEmptyFile(path));
  if (!file_) return LastError();
  width_ = width;
  height_ = height;
  rowBytes_ = RowBytes(width, channels);
  stride_ = (rowBytes_ + 3) & ~static_cast<size_t>(3);
  const uint32_t paletteBytes = channels == 1 ? 1024 : 0;
  dataOffset_ = 54 + paletteBytes;
  const uint64_t imageBytes = static_cast<uint64_t>(stride_) * height;
  // The file size field in the header has 32 bits, which bounds header and rows together.
  if (imageBytes + dataOffset_ > 0xFFFFFFFFull) return XDW_E_TOO_LARGE;
  std::vector<uint8_t> head(dataOffset_, 0);
  uint8_t* h = head.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, static_cast<uint32_t>(dataOffset_ + imageBytes));
  Put32(h + 10, static_cast<uint32_t>(dataOffset_));
  Put32(h + 14, 40);
  Put32(h + 18, width);
  // A positive height marks the rows as bottom-up, the order that NextRow and Place both write.
  Put32(h + 22, height);
  Put16(h + 26, 1);
  Put16(h + 28, channels == 1 ? 8 : 24);
  Put32(h + 34, static_cast<uint32_t>(imageBytes));
  Put32(h + 38, PelsPerMetre(dpi));
  Put32(h + 42, PelsPerMetre(dpi));
  if (channels == 1) {
    Put32(h + 46, 256);
    // A grey BMP needs a palette; this ramp maps each value to itself, so BmpSource can later pass
    // such rows through unmapped.
    for (uint32_t i = 0; i < 256; ++i) h[54 + 4 * i] = h[55 + 4 * i] = h[56 + 4 * i] = static_cast<uint8_t>(i);
  }
  if (int e = WriteAt(file_.get(), 0, head.data(), head.size())) return e;
  capacity_ = static_cast<uint32_t>(std::min<size_t>(std::max<size_t>(1, kBlockBytes / stride_), height));
  for (FileBlock& b : blocks_) {
    b.write = true;
    b.file = file_.get();
  }
  return 0;
}

// Gives the caller a place to write the next row, from the top down, to be filled before the next
// call. A row counts as filled once it is handed out, so a full block is written only on the
// following call, or by Finish. Padding stays zero because the buffers start zeroed and callers
// own only the row's bytes.
int BmpWriter::NextRow(uint8_t** row) {
  // The blocks are made on the first row: a file written by Place needs none.
  if (blocks_[0].data.empty())
    for (FileBlock& b : blocks_) b.data.assign(stride_ * capacity_, 0);
  // Also true on the first call, when both are 0; blockRows_ then shows that there is no block to
  // flush yet.
  if (filled_ == blockRows_) {
    if (blockRows_) {
      if (int e = FlushBlock()) return e;
      blockStart_ += blockRows_;
    }
    if (blockStart_ >= height_) return XDW_E_INVALID_ARG;
    blockRows_ = std::min(capacity_, height_ - blockStart_);
    filled_ = 0;
  }
  // Bottom-up: the block's first (topmost) row goes last in its stretch of the file.
  *row = blocks_[filling_].data.data() + static_cast<size_t>(blockRows_ - 1 - filled_) * stride_;
  ++filled_;
  return 0;
}

// Hands the filled block out to be written and takes the other buffer, once its own
// write has ended.
int BmpWriter::FlushBlock() {
  FileBlock& block = blocks_[filling_];
  const uint64_t firstFileRow = height_ - blockStart_ - blockRows_;
  block.at = dataOffset_ + firstFileRow * stride_;
  block.size = stride_ * blockRows_;
  block.Post(workers_);
  // A write done in this thread leaves the block idle, so its error has to be taken here; Collect
  // would not report it.
  if (!block.busy && block.result) return block.result;
  filling_ = 1 - filling_;
  // The next buffer may still be on its way to the file from the flush before, and must not be
  // refilled until then. An error from that earlier write comes out here, one block late.
  return blocks_[filling_].Collect(workers_);
}

// Valid only after every row has been handed out by NextRow. Until finished_ is set, the
// destructor deletes the file, so a failure here leaves no partial image.
int BmpWriter::Finish() {
  if (filled_ != blockRows_ || blockStart_ + blockRows_ != height_) return XDW_E_INVALID_ARG;
  int result = FlushBlock();
  // Each block is collected even after an error, as no write may be under way when the file is
  // closed; the first error is the one returned.
  for (FileBlock& b : blocks_) {
    if (int e = b.Collect(workers_); e && !result) result = e;
  }
  if (result) return result;
  file_.reset();
  finished_ = true;
  return 0;
}

// `offset` counts bytes of the unpadded raster from the top row. With 15-byte rows, a stride of 16
// and 10 rows, offset 20 is row 1, byte 5, and goes to dataOffset_ + 8 * 16 + 5. The stretch must
// lie within the raster. No member is changed, and the working buffer is the caller's.
int BmpWriter::Place(uint64_t offset, const uint8_t* data, size_t size,
                     std::vector<uint8_t>* scratch) const {
  if (size == 0) return 0;
  const HANDLE file = file_.get();
  auto put = [&](uint64_t from, uint64_t to) {  // within one row
    const uint64_t y = from / rowBytes_;
    const uint64_t at = dataOffset_ + (height_ - 1 - y) * stride_ + from % rowBytes_;
    return WriteAt(file, at, data + (from - offset), static_cast<size_t>(to - from));
  };
  const uint64_t end = offset + size;
  // The end is exclusive, so the last row comes from end - 1; a stretch that stops exactly at a
  // row's end does not touch the next row.
  const uint64_t y0 = offset / rowBytes_, y1 = (end - 1) / rowBytes_;
  if (y0 == y1) return put(offset, end);
  // Rows cut by the ends of the stretch are written in part, the whole rows between in
  // one write, bottom-up and padded as the file holds them.
  uint64_t first = y0, last = y1 + 1;  // whole rows [first, last)
  // For 15-byte rows, offset 20 and size 50 cover bytes 20 to 69, rows 1 to 4. Row 1 is written
  // from byte 20 to 30 and row 4 from 60 to 70, which leaves the whole rows [2, 4).
  if (offset % rowBytes_ != 0) {
    if (int e = put(offset, (y0 + 1) * rowBytes_)) return e;
    ++first;
  }
  if (end % rowBytes_ != 0) {
    if (int e = put(y1 * rowBytes_, end)) return e;
    --last;
  }
  // A few rows at a time, so the scratch stays small beside the pieces in flight.
  const uint64_t group = std::max<uint64_t>(1, kPlaceBytes / stride_);
  for (uint64_t from = first; from < last; from += group) {
    const size_t rows = static_cast<size_t>(std::min(group, last - from));
    scratch->resize(rows * stride_);
    const uint8_t* src = data + (from * rowBytes_ - offset);
    for (size_t i = 0; i < rows; ++i, src += rowBytes_) {
      uint8_t* to = scratch->data() + (rows - 1 - i) * stride_;
      std::memcpy(to, src, rowBytes_);
      std::memset(to + rowBytes_, 0, stride_ - rowBytes_);
    }
    // The group's last row is the lowest in the file: with 10 rows, rows 2 and 3 start at file row
    // 10 - 2 - 2 = 6, row 3 first.
    if (int e = WriteAt(file, dataOffset_ + (height_ - from - rows) * stride_, scratch->data(), scratch->size()))
      return e;
  }
  return 0;
}

// Called once every row has been placed and no Place is still running; it does not check either.
// Setting the length matters because the top row is last in the file, and its padding may never
// have been written.
int BmpWriter::FinishPlaced() {
  // Padding that no write reached reads as zeros, as padding should.
  if (int e = Truncate(file_.get(), dataOffset_ + static_cast<uint64_t>(stride_) * height_)) return e;
  file_.reset();
  finished_ = true;
  return 0;
}

BmpWriter::~BmpWriter() {
  for (FileBlock& b : blocks_) b.Collect(workers_);
  if (!finished_ && !path_.empty()) {
    // Closed before the deletion, since an open handle can keep Windows from removing the file.
    file_.reset();
    DeleteFileA(path_.c_str());
  }
}

int WritePng(const char* path, RowSource& source) {
  UniqueFile file(CreateEmptyFile(path));
  if (!file) return LastError();
  std::vector<uint8_t> out;
  // Appends one chunk to `out`. The length counts the data alone, while the checksum covers type
  // and data but not the length.
  auto chunk = [&out](const char* type, const uint8_t* data, uint32_t len) {
    uint8_t head[8];
    PutBe32(head, len);
    std::memcpy(head + 4, type, 4);
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), data, data + len);
    uLong crc = crc32(0, head + 4, 4);
    // Skipped for an empty chunk: zlib's crc32 returns its starting value when given a null
    // buffer, which would lose the type's checksum for IEND.
    if (len) crc = crc32(crc, data, len);
    uint8_t tail[4];
    PutBe32(tail, static_cast<uint32_t>(crc));
    out.insert(out.end(), tail, tail + 4);
  };
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.assign(kSignature, kSignature + 8);
  uint8_t ihdr[13] = {};
  PutBe32(ihdr, source.width);
  PutBe32(ihdr + 4, source.height);
  ihdr[8] = 8;
  ihdr[9] = source.channels == 1 ? 0 : 2;
  chunk("IHDR", ihdr, 13);
  if (source.dpi > 0) {
    uint8_t phys[9];
    PutBe32(phys, PelsPerMetre(source.dpi));
    PutBe32(phys + 4, PelsPerMetre(source.dpi));
    phys[8] = 1;
    chunk("pHYs", phys, 9);
  }
  if (int e = WriteAt(file.get(), 0, out.data(), out.size())) return e;
  uint64_t pos = out.size();

  // IDAT chunks are written as they fill; each row gets filter type 0.
  z_stream z{};
  if (deflateInit(&z, kPngLevel) != Z_OK) return XDW_E_OUT_OF_MEMORY;
  // The extra leading byte is the filter type; it stays 0 because rows are copied in after it.
  std::vector<uint8_t> line(1 + RowBytes(source.width, source.channels));
  std::vector<uint8_t> idat(1 << 20);
  int result = 0;
  auto emit = [&](size_t n) {
    out.clear();
    chunk("IDAT", idat.data(), static_cast<uint32_t>(n));
    if (int e = WriteAt(file.get(), pos, out.data(), out.size())) return e;
    pos += out.size();
    return 0;
  };
  z.next_out = idat.data();
  z.avail_out = static_cast<uInt>(idat.size());
  // Runs one pass beyond the last row; that pass supplies no input and only tells deflate to
  // finish the stream.
  for (uint32_t y = 0; y <= source.height && result == 0; ++y) {
    const bool last = y == source.height;
    if (!last) {
      const uint8_t* row = nullptr;
      if ((result = source.Row(y, &row))) break;
      if (source.channels == 3) {
        uint8_t* d = line.data() + 1;
        for (uint32_t x = 0; x < source.width; ++x, d += 3, row += 3) {
          d[0] = row[2];
          d[1] = row[1];
          d[2] = row[0];
        }
      } else {
        std::memcpy(line.data() + 1, row, source.width);
      }
      z.next_in = line.data();
      z.avail_in = static_cast<uInt>(line.size());
    }
    // Repeats until deflate has taken the whole row, or on the last pass until the stream ends,
    // emptying the output buffer each time it fills.
    for (;;) {
      const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) {
        result = XDW_E_CORRUPT;
        break;
      }
      // A chunk goes out when the buffer is full, or at the end with whatever is left; the size
      // test avoids an empty IDAT.
      if (z.avail_out == 0 || (rc == Z_STREAM_END && z.avail_out != idat.size())) {
        if ((result = emit(idat.size() - z.avail_out))) break;
        z.next_out = idat.data();
        z.avail_out = static_cast<uInt>(idat.size());
      }
      if (rc == Z_STREAM_END || (!last && z.avail_in == 0)) break;
    }
  }
  deflateEnd(&z);
  if (result == 0) {
    out.clear();
    chunk("IEND", nullptr, 0);
    result = WriteAt(file.get(), pos, out.data(), out.size());
  }
  // Reached after failed rows, compression or writes alike, once deflateEnd has released the
  // stream, so no half-written PNG stays behind.
  if (result != 0) {
    file.reset();
    DeleteFileA(path);
  }
  return result;
}

}  // namespace xdw

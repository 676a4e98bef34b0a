// Documents on disk (layout in FORMAT.md): opening with every byte checked, rendering
// a page to a BMP, deleting pages, making pages from images, and saving through a new
// file that replaces the old one. Page data are streamed; no page is held whole.
#include "Document.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "Codec.h"
#include "Raster.h"

namespace xdw {

namespace {

constexpr uint8_t kMagic[8] = {'T', 'L', 'X', 'D', 'W', '\r', '\n', 0x1a};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kEntrySize = 64;
constexpr int kDefaultImageDpi = 96;  // for image files that record no resolution

uint32_t Get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint32_t Crc(const uint8_t* data, size_t size) {
  uLong crc = crc32(0, Z_NULL, 0);
  while (size > 0) {
    const uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, data, n);
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

std::vector<uint8_t> Header(uint32_t pages, const std::vector<uint8_t>& directory) {
  std::vector<uint8_t> h(kHeaderSize, 0);
  std::memcpy(h.data(), kMagic, 8);
  Put32(h.data() + 8, kVersion);
  Put32(h.data() + 12, pages);
  Put32(h.data() + 16, kEntrySize);
  Put32(h.data() + 20, Crc(directory.data(), directory.size()));
  Put32(h.data() + 24, Crc(h.data(), 24));
  return h;
}

void PutEntry(uint8_t* e, const PageEntry& p) {
  std::memset(e, 0, kEntrySize);
  Put32(e, static_cast<uint32_t>(p.width));
  Put32(e + 4, static_cast<uint32_t>(p.height));
  Put32(e + 8, static_cast<uint32_t>(p.dpi));
  Put32(e + 12, static_cast<uint32_t>(p.compression));
  Put32(e + 16, static_cast<uint32_t>(p.colour));
  Put32(e + 20, p.pixelWidth);
  Put32(e + 24, p.pixelHeight);
  Put64(e + 32, p.offset);
  Put64(e + 40, p.length);
  Put32(e + 48, p.indexBytes);
}

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Page rows decoded from a page's data, for rendering.
class PageRows : public RowSource {
 public:
  explicit PageRows(PieceInflater& pieces) : pieceInflater_(pieces) {}

  int Begin(HANDLE file, const PageEntry& page) {
    width = page.pixelWidth;
    height = page.pixelHeight;
    channels = page.Channels();
    dpi = page.dpi;
    row_.resize(RowBytes(width, channels));
    pieces_ = page.indexBytes != 0;
    const uint64_t stream = page.length - page.indexBytes;
    return pieces_ ? pieceInflater_.Begin(file, page.offset, stream, page.indexBytes, page.RasterBytes())
                   : inflater_.Begin(file, page.offset, stream);
  }
  // Decodes the rows not asked for and checks that the stream ends right after them.
  int Finish() {
    while (decoded_ < height) {
      if (int e = ReadRow()) return e;
      ++decoded_;
    }
    return pieces_ ? pieceInflater_.End() : inflater_.End();
  }
  // Decodes the next row straight into `out`, when it needs no conversion.
  int NextRowInto(uint8_t* out) {
    if (decoded_ >= height) return XDW_E_INVALID_ARG;
    ++decoded_;
    return pieces_ ? pieceInflater_.Read(out, row_.size()) : inflater_.Read(out, row_.size());
  }
  int Row(uint32_t y, const uint8_t** row) override {
    if (y >= height || (decoded_ > 0 && y + 1 < decoded_)) return XDW_E_INVALID_ARG;
    while (decoded_ <= y) {
      if (int e = ReadRow()) return e;
      ++decoded_;
    }
    *row = row_.data();
    return 0;
  }

 private:
  int ReadRow() {
    return pieces_ ? pieceInflater_.Read(row_.data(), row_.size()) : inflater_.Read(row_.data(), row_.size());
  }

  // Pages with a piece index are decoded several pieces at a time.
  bool pieces_ = false;
  Inflater inflater_;
  PieceInflater& pieceInflater_;
  uint32_t decoded_ = 0;
  std::vector<uint8_t> row_;
};

// Nearest-neighbour column map: for each of `to` columns the source column of `from`.
std::vector<uint32_t> ColumnMap(uint32_t from, uint32_t to) {
  std::vector<uint32_t> map(to);
  for (uint32_t x = 0; x < to; ++x)
    map[x] = static_cast<uint32_t>(static_cast<uint64_t>(x) * from / to);
  return map;
}

int64_t FloorDiv2(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Where an image lands on a page: its scaled size and its top-left corner, in pixels
// of the page, for placement 1 (left/top), 2 (right/bottom) or 0 (centred).
int64_t PlaceOnAxis(int placement, int64_t pageSize, int64_t imageSize) {
  switch (placement) {
    case 1: return 0;
    case 2: return pageSize - imageSize;
    default: return FloorDiv2(pageSize - imageSize);
  }
}

// The rows of a new page made from an image stored in its file at scale 1, read by the
// compressing workers straight from the file: page bytes outside the image are white.
class PlacedRows : public StreamSource {
 public:
  // The page is `rowBytes` a row; image column 0 lies at page column x0 and image row 0
  // at page row y0; the image covers page columns [xFirst, xEnd) and rows [yFirst, yEnd).
  PlacedRows(const StoredRows& image, size_t rowBytes, int channels, int64_t x0, int64_t xFirst,
             int64_t xEnd, int64_t y0, int64_t yFirst, int64_t yEnd)
      : image_(image), rowBytes_(rowBytes), x0_(x0 * channels), xFirst_(xFirst * channels),
        xEnd_(xEnd * channels), y0_(y0), yFirst_(yFirst), yEnd_(yEnd),
        rowsAtOnce_(static_cast<uint32_t>(std::max<size_t>(1, kReadBytes / image.stride))) {}

  int Fill(uint64_t offset, unsigned char* out, size_t size) const override {
    // Image rows are read several in one call: a read costs far more than its bytes.
    std::vector<uint8_t> held;
    int64_t heldFirst = 0, heldCount = 0;
    const int64_t lastY = static_cast<int64_t>((offset + size - 1) / rowBytes_);
    while (size > 0) {
      const int64_t y = static_cast<int64_t>(offset / rowBytes_);
      const int64_t from = static_cast<int64_t>(offset % rowBytes_);
      const size_t n = std::min(size, rowBytes_ - static_cast<size_t>(from));
      const int64_t to = from + static_cast<int64_t>(n);
      // The image's bytes of this stretch of the row: [lo, hi) in page bytes.
      int64_t lo = std::max(from, xFirst_), hi = std::min(to, xEnd_);
      if (y < yFirst_ || y >= yEnd_ || lo >= hi) lo = hi = to;
      std::memset(out, 0xFF, static_cast<size_t>(lo - from));
      if (lo < hi) {
        const int64_t iy = y - y0_;
        if (iy < heldFirst || iy >= heldFirst + heldCount) {
          heldFirst = iy;
          heldCount = std::min<int64_t>(rowsAtOnce_, std::min(lastY, yEnd_ - 1) - y + 1);
          if (int e = Read(heldFirst, heldCount, &held)) return e;
        }
        // Bottom-up files hold the rows read in reverse order.
        const int64_t slot = image_.topDown ? iy - heldFirst : heldFirst + heldCount - 1 - iy;
        std::memcpy(out + (lo - from), held.data() + slot * image_.stride + (lo - x0_),
                    static_cast<size_t>(hi - lo));
        std::memset(out + (hi - from), 0xFF, static_cast<size_t>(to - hi));
      }
      out += n;
      offset += n;
      size -= n;
    }
    return 0;
  }

 private:
  static constexpr size_t kReadBytes = 128 << 10;

  // Image rows [first, first + count), one contiguous stretch of the file.
  int Read(int64_t first, int64_t count, std::vector<uint8_t>* rows) const {
    const uint32_t top = static_cast<uint32_t>(image_.topDown ? first : first + count - 1);
    const size_t want = static_cast<size_t>(count) * image_.stride;
    rows->resize(want);
    size_t got = 0;
    if (int e = ReadAt(image_.file, image_.RowOffset(top), rows->data(), want, &got)) return e;
    return got == want ? 0 : XDW_E_BAD_IMAGE;
  }

  StoredRows image_;
  size_t rowBytes_;
  int64_t x0_, xFirst_, xEnd_;  // in bytes of a row
  int64_t y0_, yFirst_, yEnd_;
  uint32_t rowsAtOnce_;
};

// Copies stretches of one file into another on the workers, a few chunks at a time,
// and has what is written so far flushed to disk now and then while the copying goes
// on, so that the last flush finds little left to write.
class Copier {
 public:
  Copier(TaskThreads* workers, HANDLE to) : workers_(workers), to_(to) {
    const size_t slots = std::max<size_t>(1, std::min<size_t>(kCopiesInFlight, workers->Count()));
    for (size_t i = 0; i < slots; ++i) chunks_.push_back(std::make_unique<Chunk>());
    flush_.file = to;
  }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;
  ~Copier() { Drain(); }

  bool Failed() const { return result_ != 0; }

  void Copy(HANDLE from, uint64_t fromAt, uint64_t toAt, uint64_t length) {
    for (uint64_t done = 0; done < length && !Failed();) {
      Chunk& c = *chunks_[next_++ % chunks_.size()];
      Collect(c);
      c.from = from;
      c.to = to_;
      c.fromAt = fromAt + done;
      c.toAt = toAt + done;
      c.size = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, length - done));
      Post(c);
      done += c.size;
      sinceFlush_ += c.size;
      if (sinceFlush_ >= kFlushEvery) {
        Collect(flush_);
        Post(flush_);
        sinceFlush_ = 0;
      }
    }
  }

  // Waits for every chunk, then flushes the file. The first failure seen.
  int Finish() {
    Drain();
    if (result_ == 0 && !FlushFileBuffers(to_)) result_ = LastError();
    return result_;
  }

 private:
  static constexpr size_t kChunkBytes = 1 << 20;
  static constexpr size_t kCopiesInFlight = 8;
  static constexpr uint64_t kFlushEvery = 64ull << 20;

  struct Job : Task {
    int result = 0;
    bool busy = false;
  };
  struct Chunk : Job {
    void Run() override {
      try {
        buffer.resize(size);
        size_t got = 0;
        result = ReadAt(from, fromAt, buffer.data(), size, &got);
        if (result == 0 && got != size) result = XDW_E_TRUNCATED;
        if (result == 0) result = WriteAt(to, toAt, buffer.data(), size);
      } catch (...) {
        result = XDW_E_OUT_OF_MEMORY;
      }
    }
    HANDLE from = INVALID_HANDLE_VALUE, to = INVALID_HANDLE_VALUE;  // not owned
    uint64_t fromAt = 0, toAt = 0;
    size_t size = 0;
    std::vector<uint8_t> buffer;
  };
  struct Flush : Job {
    void Run() override { result = FlushFileBuffers(file) ? 0 : LastError(); }
    HANDLE file = INVALID_HANDLE_VALUE;  // not owned
  };

  void Post(Job& job) {
    job.busy = true;
    job.result = 0;
    workers_->Post(&job);
  }
  void Collect(Job& job) {
    if (!job.busy) return;
    workers_->Wait(&job);
    job.busy = false;
    if (job.result && !result_) result_ = job.result;
  }
  void Drain() {
    for (auto& c : chunks_) Collect(*c);
    Collect(flush_);
  }

  TaskThreads* workers_;  // not owned
  HANDLE to_;             // not owned
  std::vector<std::unique_ptr<Chunk>> chunks_;
  Flush flush_;
  size_t next_ = 0;
  uint64_t sinceFlush_ = 0;
  int result_ = 0;
};

// Removes the files that saves of `path` by processes no longer running left behind
// ("<path>~<pid>.saving"): a process that dies during a save cannot remove its own. A
// save still under way in a live process is left alone.
void RemoveStaleSaves(const std::string& path) {
  const std::string pattern = path + "~*.saving";
  const size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  WIN32_FIND_DATAA found;
  const UniqueFind search(FindFirstFileA(pattern.c_str(), &found));
  if (!search) return;
  do {
    const char* tilde = std::strrchr(found.cFileName, '~');
    if (!tilde) continue;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(tilde + 1, &end, 16);
    if (end == tilde + 1 || std::strcmp(end, ".saving") != 0) continue;
    if (pid == GetCurrentProcessId()) continue;
    const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    const bool alive = process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
    if (!alive) DeleteFileA((folder + found.cFileName).c_str());
  } while (FindNextFileA(search.get(), &found));
}

}  // namespace

bool CreatableCompression(int code) {
  switch (code) {
    case 0: case 1: case 2: case 3: case 8: case 9: case 10: return true;
    default: return false;
  }
}

int CreateEmptyDocument(const char* path) {
  if (!path || !*path) return XDW_E_INVALID_ARG;
  const std::vector<uint8_t> header = Header(0, {});
  UniqueFile file(CreateEmptyFile(path));
  if (!file) return LastError();
  return WriteAt(file.get(), 0, header.data(), header.size());
}

int Document::Open(const char* path, int mode, std::unique_ptr<Document>* document) {
  std::unique_ptr<Document> doc(new Document());
  doc->path_ = path;
  doc->editable_ = mode == XDW_OPEN_EDIT;
  // Editing excludes every other writer (a second editor gets a sharing violation);
  // readers let editors in and let a save replace the file under them.
  doc->file_.reset(CreateFileA(
      path, doc->editable_ ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
      doc->editable_ ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!doc->file_) return LastError();
  if (int e = doc->ReadPageTable()) return e;
  *document = std::move(doc);
  return 0;
}

int Document::ReadPageTable() {
  uint64_t size = 0;
  if (int e = FileSize(file_.get(), &size)) return e;
  uint8_t h[kHeaderSize];
  size_t got = 0;
  if (int e = ReadAt(file_.get(), 0, h, sizeof h, &got)) return e;
  if (got == 0 || std::memcmp(h, kMagic, std::min<size_t>(got, 8)) != 0) return XDW_E_NOT_DOCUMENT;
  if (got < kHeaderSize) return XDW_E_TRUNCATED;
  if (Get32(h + 24) != Crc(h, 24)) return XDW_E_CORRUPT;
  if (Get32(h + 8) != kVersion) return XDW_E_BAD_VERSION;
  const uint32_t count = Get32(h + 12);
  if (Get32(h + 16) != kEntrySize || Get32(h + 28) != 0 || count > kMaxPages) return XDW_E_CORRUPT;
  const uint64_t dataStart = kHeaderSize + static_cast<uint64_t>(count) * kEntrySize;
  if (dataStart > size) return XDW_E_TRUNCATED;
  std::vector<uint8_t> dir(static_cast<size_t>(count) * kEntrySize);
  if (int e = ReadAt(file_.get(), kHeaderSize, dir.data(), dir.size(), &got)) return e;
  if (got != dir.size()) return XDW_E_TRUNCATED;
  if (Get32(h + 20) != Crc(dir.data(), dir.size())) return XDW_E_CORRUPT;

  pages_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = dir.data() + static_cast<size_t>(i) * kEntrySize;
    PageEntry& p = pages_[i];
    p.width = static_cast<int>(Get32(e));
    p.height = static_cast<int>(Get32(e + 4));
    p.dpi = static_cast<int>(Get32(e + 8));
    p.compression = static_cast<int>(Get32(e + 12));
    p.colour = static_cast<int>(Get32(e + 16));
    p.pixelWidth = Get32(e + 20);
    p.pixelHeight = Get32(e + 24);
    p.offset = Get64(e + 32);
    p.length = Get64(e + 40);
    p.indexBytes = Get32(e + 48);
    if (!InRange(p.width, 1, kMaxLength) || !InRange(p.height, 1, kMaxLength) ||
        !InRange(p.dpi, 1, kMaxDpi) ||
        !InRange(p.colour, 0, 1) || p.pixelWidth == 0 || p.pixelWidth > kMaxSide ||
        p.pixelHeight == 0 || p.pixelHeight > kMaxSide ||
        static_cast<uint64_t>(p.pixelWidth) * p.pixelHeight * p.Channels() > kMaxRasterBytes ||
        p.length == 0 || p.offset < dataStart || p.offset > (1ull << 62) ||
        p.length > (1ull << 62) ||
        (p.indexBytes != 0 && (p.indexBytes / 8 != p.RasterBytes() / kPieceBytes + 1 ||
                               p.indexBytes % 8 != 0 || p.indexBytes + 6ull > p.length)))
      return XDW_E_CORRUPT;
    if (p.offset + p.length > size) return XDW_E_TRUNCATED;
  }
  return 0;
}

Document::~Document() { workers_.Stop(); }

void Document::NeedWorkers(uint64_t rasterBytes) {
  if (rasterBytes >= kParallelBytes) workers_.Start(CodecWorkerCount());
}

const PageEntry* Document::Page(int number) const {
  if (number < 1 || number > PageCount()) return nullptr;
  return &pages_[static_cast<size_t>(number - 1)];
}

HANDLE Document::SourceOf(const PageEntry& page) const {
  return page.inSpool ? spool_.get() : file_.get();
}

int Document::Render(int number, const char* imagePath, int dpi, int colourValue) {
  const PageEntry& page = *Page(number);
  if (page.indexBytes != 0) NeedWorkers(page.RasterBytes());
  const uint32_t sw = page.pixelWidth, sh = page.pixelHeight;
  const uint32_t dw = dpi == page.dpi ? sw : PixelsFor(page.width, dpi);
  const uint32_t dh = dpi == page.dpi ? sh : PixelsFor(page.height, dpi);
  const int outChannels = colourValue == XDW_IMAGE_COLOUR ? 3 : 1;
  const bool resample = dw != sw || dh != sh;
  if (!resample && page.Channels() == outChannels && page.indexBytes != 0)
    return RenderStored(page, imagePath, dpi);

  PageRows rows(pieces_);
  if (int e = rows.Begin(SourceOf(page), page)) return e;
  if (dw > kMaxSide || dh > kMaxSide) return XDW_E_TOO_LARGE;
  BmpWriter bmp(&workers_);
  if (int e = bmp.Create(imagePath, dw, dh, outChannels, dpi)) return e;
  const std::vector<uint32_t> columns = resample ? ColumnMap(sw, dw) : std::vector<uint32_t>();
  std::vector<uint8_t> converted(RowBytes(sw, outChannels));
  int64_t convertedRow = -1;
  for (uint32_t y = 0; y < dh; ++y) {
    const uint32_t sy = static_cast<uint32_t>(static_cast<uint64_t>(y) * sh / dh);
    uint8_t* out = nullptr;
    if (int e = bmp.NextRow(&out)) return e;
    if (!resample && page.Channels() == outChannels) {
      if (int e = rows.NextRowInto(out)) return e;
      continue;
    }
    if (!resample) {
      const uint8_t* src = nullptr;
      if (int e = rows.Row(sy, &src)) return e;
      ConvertRow(src, page.Channels(), out, outChannels, sw);
      continue;
    }
    if (convertedRow != sy) {
      const uint8_t* src = nullptr;
      if (int e = rows.Row(sy, &src)) return e;
      ConvertRow(src, page.Channels(), converted.data(), outChannels, sw);
      convertedRow = sy;
    }
    if (outChannels == 1) {
      for (uint32_t x = 0; x < dw; ++x) out[x] = converted[columns[x]];
    } else {
      for (uint32_t x = 0; x < dw; ++x) std::memcpy(out + 3 * x, &converted[3 * columns[x]], 3);
    }
  }
  // The whole stream is checked, so damaged page data never passes for an image.
  if (int e = rows.Finish()) return e;
  return bmp.Finish();
}

// A page written out as it is stored, in pieces: the workers put each piece into the
// image as they inflate it, and the caller only waits.
int Document::RenderStored(const PageEntry& page, const char* imagePath, int dpi) {
  BmpWriter bmp(&workers_);
  struct IntoImage : StreamSink {
    explicit IntoImage(const BmpWriter& image) : bmp(image) {}
    int Put(uint64_t offset, const unsigned char* data, size_t size,
            std::vector<unsigned char>* scratch) const override {
      return bmp.Place(offset, data, size, scratch);
    }
    const BmpWriter& bmp;
  } sink(bmp);
  const uint64_t stream = page.length - page.indexBytes;
  if (int e = pieces_.Begin(SourceOf(page), page.offset, stream, page.indexBytes, page.RasterBytes(), &sink))
    return e;
  if (int e = bmp.Create(imagePath, page.pixelWidth, page.pixelHeight, page.Channels(), dpi)) {
    pieces_.Abandon();
    return e;
  }
  if (int e = pieces_.ReadAll()) return e;
  return bmp.FinishPlaced();
}

int Document::DeletePage(int number) {
  pages_.erase(pages_.begin() + (number - 1));
  return 0;
}

int Document::Spool(HANDLE* spool, uint64_t* end) {
  if (!spool_) {
    // The temporary folder may be so long that no name within it fits in MAX_PATH, so
    // the name is made here and such a path is opened in its long form.
    wchar_t dir[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH) return LastError();
    static LONG made = 0;
    for (int attempt = 0; attempt < 100 && !spool_; ++attempt) {
      wchar_t leaf[48];
      swprintf(leaf, 48, L"xdw%lx-%lx.tmp", GetCurrentProcessId(),
               static_cast<unsigned long>(InterlockedIncrement(&made)));
      std::wstring name = std::wstring(dir) + leaf;
      if (name.size() >= MAX_PATH)
        name = name.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + name.substr(2) : L"\\\\?\\" + name;
      // Deleted by the system when the handle goes, whatever happens to this process.
      spool_.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                               nullptr));
      if (!spool_ && GetLastError() != ERROR_FILE_EXISTS) return LastError();
    }
    if (!spool_) return Win32Error(ERROR_FILE_EXISTS);
    spoolEnd_ = 0;
  }
  *spool = spool_.get();
  *end = spoolEnd_;
  return 0;
}

int Document::InsertImage(int position, const char* imagePath, const XDW_CREATE_OPTION& option) {
  std::unique_ptr<RowSource> image;
  if (int e = OpenImageFile(imagePath, &image, &workers_)) return e;
  PageEntry page;
  page.width = option.width;
  page.height = option.height;
  page.dpi = image->dpi > 0 ? std::min(image->dpi, kMaxDpi) : kDefaultImageDpi;
  page.compression = option.compression;
  page.colour = image->channels == 3 ? 1 : 0;
  page.pixelWidth = PixelsFor(page.width, page.dpi);
  page.pixelHeight = PixelsFor(page.height, page.dpi);
  if (page.pixelWidth > kMaxSide || page.pixelHeight > kMaxSide) return XDW_E_TOO_LARGE;
  const int ch = page.Channels();
  const int64_t pw = page.pixelWidth, ph = page.pixelHeight;

  // The image's physical size is its pixels over its resolution, and the page has the
  // image's resolution, so at zoom 100 one image pixel is one page pixel.
  const int64_t iw = image->width, ih = image->height;
  const int64_t sw = std::max<int64_t>(1, (iw * option.zoom + 50) / 100);
  const int64_t sh = std::max<int64_t>(1, (ih * option.zoom + 50) / 100);
  const int64_t x0 = PlaceOnAxis(option.horizontal, pw, sw);
  const int64_t y0 = PlaceOnAxis(option.vertical, ph, sh);
  const int64_t xFirst = std::max<int64_t>(0, x0), xEnd = std::min(pw, x0 + sw);
  const int64_t yFirst = std::max<int64_t>(0, y0), yEnd = std::min(ph, y0 + sh);
  const bool scaled = sw != iw;
  std::vector<uint32_t> columns;
  if (scaled && xEnd > xFirst) {
    columns.resize(static_cast<size_t>(xEnd - xFirst));
    for (int64_t x = xFirst; x < xEnd; ++x)
      columns[static_cast<size_t>(x - xFirst)] = static_cast<uint32_t>((x - x0) * iw / sw);
  }

  HANDLE spool;
  uint64_t start;
  if (int e = Spool(&spool, &start)) return e;
  const uint64_t rasterBytes = static_cast<uint64_t>(RowBytes(page.pixelWidth, ch)) * page.pixelHeight;
  NeedWorkers(rasterBytes);
  Deflater& out = deflater_;
  if (int e = out.Begin(spool, start, rasterBytes)) return e;
  StoredRows stored;
  if (!scaled && image->Stored(&stored)) {
    const PlacedRows placed(stored, RowBytes(page.pixelWidth, ch), ch, x0, xFirst, xEnd, y0, yFirst, yEnd);
    const int result = out.WriteFrom(placed, rasterBytes);
    return FinishSpooledPage(position, &page, &out, spool, start, result);
  }
  std::vector<uint8_t> row(RowBytes(page.pixelWidth, ch));
  std::vector<uint8_t> converted(RowBytes(image->width, ch));
  int result = 0;
  for (int64_t y = 0; y < ph && result == 0; ++y) {
    std::memset(row.data(), 0xFF, row.size());
    if (y >= yFirst && y < yEnd && xEnd > xFirst) {
      const uint32_t sy = static_cast<uint32_t>((y - y0) * ih / sh);
      const uint8_t* src = nullptr;
      if ((result = image->Row(sy, &src))) break;
      if (image->channels != ch) {
        ConvertRow(src, image->channels, converted.data(), ch, image->width);
        src = converted.data();
      }
      uint8_t* dst = row.data() + xFirst * ch;
      if (!scaled) {
        std::memcpy(dst, src + (xFirst - x0) * ch, static_cast<size_t>((xEnd - xFirst) * ch));
      } else if (ch == 1) {
        for (size_t i = 0; i < columns.size(); ++i) dst[i] = src[columns[i]];
      } else {
        for (size_t i = 0; i < columns.size(); ++i) std::memcpy(dst + 3 * i, src + 3 * columns[i], 3);
      }
    }
    result = out.Write(row.data(), row.size());
  }
  return FinishSpooledPage(position, &page, &out, spool, start, result);
}

int Document::InsertRaster(int position, const XDWTEST_RASTER_PAGE& raster) {
  PageEntry page;
  page.width = raster.width;
  page.height = raster.height;
  page.dpi = raster.resolution;
  page.compression = raster.compression;
  page.colour = raster.colour;
  page.pixelWidth = static_cast<uint32_t>(raster.pixelWidth);
  page.pixelHeight = static_cast<uint32_t>(raster.pixelHeight);
  HANDLE spool;
  uint64_t start;
  if (int e = Spool(&spool, &start)) return e;
  const auto* pixels = static_cast<const uint8_t*>(raster.pixels);
  const size_t rowBytes = RowBytes(page.pixelWidth, page.Channels());
  const uint64_t rasterBytes = static_cast<uint64_t>(rowBytes) * page.pixelHeight;
  NeedWorkers(rasterBytes);
  Deflater& out = deflater_;
  if (int e = out.Begin(spool, start, rasterBytes)) return e;
  int result = 0;
  for (uint32_t y = 0; y < page.pixelHeight && result == 0; ++y)
    result = out.Write(pixels + static_cast<ptrdiff_t>(y) * raster.stride, rowBytes);
  return FinishSpooledPage(position, &page, &out, spool, start, result);
}

// Ends a page written to the spool at `start`: on success it stands at `position`; after
// a failure (`result`, or the stream's end) the spool is cut back and nothing changes.
int Document::FinishSpooledPage(int position, PageEntry* page, Deflater* out, HANDLE spool,
                                uint64_t start, int result) {
  if (result == 0) result = out->End(&page->length, &page->indexBytes);
  if (result != 0) {
    Truncate(spool, start);
    return result;
  }
  page->inSpool = true;
  page->offset = start;
  spoolEnd_ = start + page->length;
  pages_.insert(pages_.begin() + (position - 1), *page);
  return 0;
}

int Document::Save() {
  if (lost_) return XDW_E_BAD_HANDLE;
  // The new document is written beside the old one and then put in its place, so a
  // failed or interrupted save leaves the old document as it was.
  RemoveStaleSaves(path_);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "~%lx.saving", GetCurrentProcessId());
  const std::string temp = path_ + suffix;
  std::vector<PageEntry> saved = pages_;
  {
    UniqueFile out(CreateEmptyFile(temp.c_str()));
    if (!out) return LastError();
    int result = 0;
    uint64_t at = kHeaderSize + static_cast<uint64_t>(saved.size()) * kEntrySize;
    std::vector<uint8_t> dir(saved.size() * kEntrySize);
    for (size_t i = 0; i < saved.size(); ++i) {
      saved[i].inSpool = false;
      saved[i].offset = at;
      at += saved[i].length;
      PutEntry(dir.data() + i * kEntrySize, saved[i]);
    }
    const std::vector<uint8_t> header = Header(static_cast<uint32_t>(saved.size()), dir);
    result = WriteAt(out.get(), 0, header.data(), header.size());
    if (result == 0) result = WriteAt(out.get(), kHeaderSize, dir.data(), dir.size());
    // Page data are copied as they are stored, without decoding.
    if (result == 0) {
      uint64_t total = 0;
      for (const PageEntry& page : pages_) total += page.length;
      NeedWorkers(total);
      Copier copier(&workers_, out.get());
      for (size_t i = 0; i < pages_.size() && !copier.Failed(); ++i)
        copier.Copy(SourceOf(pages_[i]), pages_[i].offset, saved[i].offset, pages_[i].length);
      result = copier.Finish();
    }
    if (result != 0) {
      out.reset();
      DeleteFileA(temp.c_str());
      return result;
    }
  }
  file_.reset();
  if (int e = Replace(temp)) {
    DeleteFileA(temp.c_str());
    Reopen();
    return e;
  }
  if (int e = Reopen()) return e;
  pages_ = std::move(saved);
  spoolEnd_ = 0;
  if (spool_) Truncate(spool_.get(), 0);
  return 0;
}

int Document::Replace(const std::string& temp) {
  if (MoveFileExA(temp.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  const DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return Win32Error(error);
  // A reader holds the old file: it cannot be replaced while open, but it can be renamed
  // (readers share deletion), so it steps aside and goes once the new file is in place.
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "~%lx.old", GetCurrentProcessId());
  const std::string aside = path_ + suffix;
  if (!MoveFileExA(path_.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) return Win32Error(error);
  if (!MoveFileExA(temp.c_str(), path_.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const int e = LastError();
    MoveFileExA(aside.c_str(), path_.c_str(), 0);
    return e;
  }
  DeleteFileA(aside.c_str());
  return 0;
}

int Document::Reopen() {
  file_.reset(CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file_) return 0;
  lost_ = true;
  return LastError();
}

}  // namespace xdw

// Documents on disk (layout in FORMAT.md): opening with every byte checked, rendering
// a page to a BMP, deleting pages, making pages from images, and saving through a new
// file that replaces the old one. Page data are streamed; no page is held whole.
#include "Document.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  PieceInflater pieceInflater_;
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

// Removes the files that saves of `path` by processes no longer running left behind
// ("<path>~<pid>.saving"): a process that dies during a save cannot remove its own. A
// save still under way in a live process is left alone.
void RemoveStaleSaves(const std::string& path) {
  const std::string pattern = path + "~*.saving";
  const size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const char* tilde = std::strrchr(found.cFileName, '~');
    if (!tilde) continue;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(tilde + 1, &end, 16);
    if (end == tilde + 1 || std::strcmp(end, ".saving") != 0) continue;
    if (pid == GetCurrentProcessId()) continue;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    const bool alive = process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    if (process) CloseHandle(process);
    if (!alive) DeleteFileA((folder + found.cFileName).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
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
  UniqueFile file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return LastError();
  return WriteAt(file.Get(), 0, header.data(), header.size());
}

int Document::Open(const char* path, int mode, std::unique_ptr<Document>* document) {
  std::unique_ptr<Document> doc(new Document());
  doc->path_ = path;
  doc->editable_ = mode == XDW_OPEN_EDIT;
  // Editing excludes every other writer (a second editor gets a sharing violation);
  // readers let editors in and let a save replace the file under them.
  doc->file_.Reset(CreateFileA(
      path, doc->editable_ ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
      doc->editable_ ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!doc->file_.Valid()) return LastError();
  if (int e = doc->ReadPageTable()) return e;
  *document = std::move(doc);
  return 0;
}

int Document::ReadPageTable() {
  uint64_t size = 0;
  if (int e = FileSize(file_.Get(), &size)) return e;
  uint8_t h[kHeaderSize];
  size_t got = 0;
  if (int e = ReadAt(file_.Get(), 0, h, sizeof h, &got)) return e;
  if (got == 0 || std::memcmp(h, kMagic, std::min<size_t>(got, 8)) != 0) return XDW_E_NOT_DOCUMENT;
  if (got < kHeaderSize) return XDW_E_TRUNCATED;
  if (Get32(h + 24) != Crc(h, 24)) return XDW_E_CORRUPT;
  if (Get32(h + 8) != kVersion) return XDW_E_BAD_VERSION;
  const uint32_t count = Get32(h + 12);
  if (Get32(h + 16) != kEntrySize || Get32(h + 28) != 0 || count > kMaxPages) return XDW_E_CORRUPT;
  const uint64_t dataStart = kHeaderSize + static_cast<uint64_t>(count) * kEntrySize;
  if (dataStart > size) return XDW_E_TRUNCATED;
  std::vector<uint8_t> dir(static_cast<size_t>(count) * kEntrySize);
  if (int e = ReadAt(file_.Get(), kHeaderSize, dir.data(), dir.size(), &got)) return e;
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

const PageEntry* Document::Page(int number) const {
  if (number < 1 || number > PageCount()) return nullptr;
  return &pages_[static_cast<size_t>(number - 1)];
}

HANDLE Document::SourceOf(const PageEntry& page) const {
  return page.inSpool ? spool_.Get() : file_.Get();
}

int Document::Render(int number, const char* imagePath, int dpi, int colourValue) {
  const PageEntry& page = *Page(number);
  PageRows rows;
  if (int e = rows.Begin(SourceOf(page), page)) return e;
  const uint32_t sw = page.pixelWidth, sh = page.pixelHeight;
  const uint32_t dw = dpi == page.dpi ? sw : PixelsFor(page.width, dpi);
  const uint32_t dh = dpi == page.dpi ? sh : PixelsFor(page.height, dpi);
  if (dw > kMaxSide || dh > kMaxSide) return XDW_E_TOO_LARGE;
  const int outChannels = colourValue == XDW_IMAGE_COLOUR ? 3 : 1;

  BmpWriter bmp;
  if (int e = bmp.Create(imagePath, dw, dh, outChannels, dpi)) return e;
  const bool resample = dw != sw;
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

int Document::DeletePage(int number) {
  pages_.erase(pages_.begin() + (number - 1));
  return 0;
}

int Document::Spool(HANDLE* spool, uint64_t* end) {
  if (!spool_.Valid()) {
    char dir[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n > MAX_PATH) return LastError();
    if (!GetTempFileNameA(dir, "xdw", 0, name)) return LastError();
    // Deleted by the system when the handle goes, whatever happens to this process.
    spool_.Reset(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                             nullptr));
    if (!spool_.Valid()) {
      const int e = LastError();
      DeleteFileA(name);
      return e;
    }
    spoolEnd_ = 0;
  }
  *spool = spool_.Get();
  *end = spoolEnd_;
  return 0;
}

int Document::InsertImage(int position, const char* imagePath, const XDW_CREATE_OPTION& option) {
  std::unique_ptr<RowSource> image;
  if (int e = OpenImageFile(imagePath, &image)) return e;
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
  Deflater out;
  if (int e = out.Begin(spool, start, static_cast<uint64_t>(RowBytes(page.pixelWidth, ch)) * page.pixelHeight))
    return e;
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
  Deflater out;
  if (int e = out.Begin(spool, start, static_cast<uint64_t>(rowBytes) * page.pixelHeight)) return e;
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
    UniqueFile out(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) return LastError();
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
    result = WriteAt(out.Get(), 0, header.data(), header.size());
    if (result == 0) result = WriteAt(out.Get(), kHeaderSize, dir.data(), dir.size());
    // Page data are copied as they are stored, without decoding.
    std::vector<uint8_t> buffer(1 << 20);
    for (size_t i = 0; i < pages_.size() && result == 0; ++i) {
      const PageEntry& from = pages_[i];
      for (uint64_t done = 0; done < from.length && result == 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), from.length - done));
        size_t got = 0;
        result = ReadAt(SourceOf(from), from.offset + done, buffer.data(), n, &got);
        if (result == 0 && got != n) result = XDW_E_TRUNCATED;
        if (result == 0) result = WriteAt(out.Get(), saved[i].offset, buffer.data(), n);
        saved[i].offset += n;
        done += n;
      }
      saved[i].offset -= from.length;
    }
    if (result == 0 && !FlushFileBuffers(out.Get())) result = LastError();
    if (result != 0) {
      out.Reset();
      DeleteFileA(temp.c_str());
      return result;
    }
  }
  file_.Reset();
  if (int e = Replace(temp)) {
    DeleteFileA(temp.c_str());
    Reopen();
    return e;
  }
  if (int e = Reopen()) return e;
  pages_ = std::move(saved);
  spoolEnd_ = 0;
  if (spool_.Valid()) Truncate(spool_.Get(), 0);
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
  file_.Reset(CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file_.Valid()) return 0;
  lost_ = true;
  return LastError();
}

}  // namespace xdw

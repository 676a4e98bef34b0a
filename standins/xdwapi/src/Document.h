// An open document: its page table read from the file, the pages inserted since the
// last save kept in a spool file, and the operations the API calls map onto.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Codec.h"
#include "Tasks.h"
#include "Win32.h"
#include "xdwapi.h"
#include "xdwapi_testing.h"

namespace xdw {

// Bounds that any document read from a file must keep.
constexpr uint32_t kMaxPages = 100000;
constexpr int kMaxLength = 1000000;  // hundredths of a millimetre: 10 m
constexpr int kMaxDpi = 2400;

struct PageEntry {
  int width = 0, height = 0;  // hundredths of a millimetre
  int dpi = 0;
  int compression = 0;
  int colour = 0;  // 1: blue-green-red pixels, 0: grey
  uint32_t pixelWidth = 0, pixelHeight = 0;
  bool inSpool = false;  // data in the spool file rather than the document file
  uint64_t offset = 0, length = 0;  // the data: the zlib stream, then its piece index
  uint32_t indexBytes = 0;          // size of the piece index, 0 when there is none

  int Channels() const { return colour ? 3 : 1; }
  uint64_t RasterBytes() const { return static_cast<uint64_t>(pixelWidth) * pixelHeight * Channels(); }
};

class Document {
 public:
  // `mode` is XDW_OPEN_EDIT or XDW_OPEN_READ.
  static int Open(const char* path, int mode, std::unique_ptr<Document>* document);

  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  int PageCount() const { return static_cast<int>(pages_.size()); }
  // Page `number`, 1-based; null when there is no such page.
  const PageEntry* Page(int number) const;
  bool Editable() const { return editable_; }
  // True when a save could not take the file back: the handle is good only for closing.
  bool Lost() const { return lost_; }

  int Render(int page, const char* imagePath, int dpi, int colourValue);
  int DeletePage(int page);
  int InsertImage(int position, const char* imagePath, const XDW_CREATE_OPTION& option);
  int InsertRaster(int position, const XDWTEST_RASTER_PAGE& raster);
  int Save();

 private:
  Document() = default;
  int ReadPageTable();
  int RenderStored(const PageEntry& page, const char* imagePath, int dpi);
  // Starts the codec's worker threads on the first raster big enough to use them.
  void NeedWorkers(uint64_t rasterBytes);
  int Spool(HANDLE* spool, uint64_t* end);
  int FinishSpooledPage(int position, PageEntry* page, Deflater* out, HANDLE spool,
                        uint64_t start, int result);
  HANDLE SourceOf(const PageEntry& page) const;
  int Replace(const std::string& temp);
  int Reopen();

  std::string path_;
  bool editable_ = false;
  bool lost_ = false;  // the file could not be taken back after a save
  UniqueFile file_;
  UniqueFile spool_;
  uint64_t spoolEnd_ = 0;
  std::vector<PageEntry> pages_;
  // Kept from call to call, so pages after the first start no threads and allocate no
  // buffers. The workers are stopped before the codecs that post to them go.
  TaskThreads workers_;
  Deflater deflater_{&workers_};
  PieceInflater pieces_{&workers_};
};

// Writes a document without pages at `path`.
int CreateEmptyDocument(const char* path);

// Compression codes that a page made from an image file may be given.
bool CreatableCompression(int code);

}  // namespace xdw

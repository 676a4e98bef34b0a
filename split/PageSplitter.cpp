// The page loop over one document: classify, replace A3 pages, report, save, close.
#include "PageSplitter.h"

#include "DiagnosticLine.h"
#include "PageImageChopper.h"
#include "PaperSize.h"
#include "RunSignals.h"
#include "xdwapi.h"

const CompressionMapping kCompressionMappings[] = {
    {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 0},
    {6, 1}, {7, 1}, {8, 8}, {9, 9}, {10, 10}, {11, 8},
};
const std::size_t kCompressionMappingCount =
    sizeof(kCompressionMappings) / sizeof(kCompressionMappings[0]);

int CompressionCodeFor(int compressionType) {
  for (const CompressionMapping& mapping : kCompressionMappings) {
    if (mapping.type == compressionType) return mapping.code;
  }
  return kDefaultCompressionCode;
}

namespace {

// "ページ" in Shift-JIS, whatever the system code page.
#define PAGE_WORD_SJIS "\x83\x79\x81\x5B\x83\x57"

// Owns an open document: closed exactly once, by Close() or on the way out.
class OpenDocument {
 public:
  OpenDocument() = default;
  ~OpenDocument() {
    if (handle_ != nullptr) CloseLettingGo(handle_);
  }
  OpenDocument(const OpenDocument&) = delete;
  OpenDocument& operator=(const OpenDocument&) = delete;

  // Up to kOpenAttempts tries, pausing after every failed one (the file may still be
  // held by whoever wrote it). Returns the last result.
  int Open(const char* path) {
    int rc = 0;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      XDW_OPEN_MODE mode = {};
      mode.size = sizeof(mode);
      mode.mode = XDW_OPEN_EDIT;
      mode.option = 1;
      XDW_DOCUMENT_HANDLE handle = nullptr;
      rc = XDW_OpenDocumentHandle(path, &handle, &mode);
      if (rc == 0) {
        handle_ = handle;
        return 0;
      }
      Sleep(kOpenRetryPauseMs);
    }
    return rc;
  }

  XDW_DOCUMENT_HANDLE get() const { return handle_; }

  // The close that ends a successful split; a failure is written and returned.
  int Close() {
    XDW_DOCUMENT_HANDLE handle = handle_;
    handle_ = nullptr;
    const int rc = CloseLettingGo(handle);
    if (rc != 0) {
      WriteDiagnosticLine("XDW_CloseDocumentHandle error 0x%x\n", static_cast<unsigned>(rc));
    }
    return rc;
  }

 private:
  // A close that reports a failure may have left the file held open, and the work copy
  // could then be neither moved nor deleted: the handle is closed once more so the file
  // is let go. The first close's result is the one that counts.
  static int CloseLettingGo(XDW_DOCUMENT_HANDLE handle) {
    const int rc = XDW_CloseDocumentHandle(handle, nullptr);
    if (rc != 0) XDW_CloseDocumentHandle(handle, nullptr);
    return rc;
  }

  XDW_DOCUMENT_HANDLE handle_ = nullptr;
};

unsigned Hex(int code) { return static_cast<unsigned>(code); }

}  // namespace

int dwSplitA3Pages(const char* documentPath, HWND progressWindow, int splitZoom) {
  char tempFolder[MAX_PATH];
  const DWORD folderLength = GetTempPathA(MAX_PATH, tempFolder);
  // A folder that needs a bigger buffer, or leaves no room for the work image name,
  // is refused like one that cannot be obtained: the caller shows the failure.
  if (folderLength == 0 || folderLength > kMaxTempFolderLength) return -1;

  OpenDocument document;
  int rc = document.Open(documentPath);
  if (rc != 0) {
    WriteDiagnosticLine("XDW_OpenDocumentHandle error 0x%x\n", Hex(rc));
    return rc;
  }

  XDW_DOCUMENT_INFO info = {};
  info.size = sizeof(info);
  rc = XDW_GetDocumentInformation(document.get(), &info);
  if (rc != 0) {
    WriteDiagnosticLine("XDW_GetDocumentInformation error 0x%x\n", Hex(rc));
    return rc;
  }

  int n = info.pageCount;
  for (int p = 1; p <= n;) {
    if (CancelRequested()) return 1;

    XDW_PAGE_INFO page = {};
    page.size = sizeof(page);
    rc = XDW_GetPageInformation(document.get(), p, &page);
    if (rc != 0) {
      WriteDiagnosticLine("XDW_GetPageInformation error 0x%x\n", Hex(rc));
      return rc;
    }

    const int code = dwGetPaperSizeCode(page.width, page.height);
    WriteDiagnosticLine(PAGE_WORD_SJIS "[%d]-->Width=%d Height=%d size=%d\n", p, page.width,
                        page.height, code);
    if (code != kPaperA3Portrait && code != kPaperA3Landscape) {
      ++p;
      continue;
    }

    rc = dwPageImageChopper(p, document.get(), code, page.resolution,
                            CompressionCodeFor(page.compression), splitZoom, tempFolder);
    if (rc != 0) {
      WriteDiagnosticLine("dwPageImageChopper error 0x%x\n", Hex(rc));
      return rc;
    }
    // Share of the pages up to and including this one; 64-bit so no count overflows.
    const WPARAM percent = static_cast<WPARAM>(100LL * p / n);
    PostMessage(progressWindow, WM_SPLIT_PROGRESS, percent, 0);
    // The halves stand at p and p + 1; the next page moved up to p + 2.
    p += 2;
    ++n;
  }

  rc = XDW_SaveDocument(document.get(), nullptr);
  if (rc != 0) {
    WriteDiagnosticLine("XDW_SaveDocument error 0x%x\n", Hex(rc));
    return rc;
  }
  return document.Close();
}

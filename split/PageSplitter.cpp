// The page loop over one document: classify, replace A3 pages, report, save, close.
#include "PageSplitter.h"

#include "DiagnosticLine.h"
#include "Owner.h"
#include "PageImageChopper.h"
#include "PaperSize.h"
#include "RunSignals.h"
#include "ShiftJisTexts.h"
#include "xdwapi.h"

#include <optional>

void(WINAPI* g_pfnOpenRetryPause)(DWORD milliseconds) = ::Sleep;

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

// The one close of an open document. A failure is written and returned, never followed
// by a second close: whatever the close reports, the handle is spent, and its value may
// already name another document.
int CloseDocument(XDW_DOCUMENT_HANDLE handle) {
  const int rc = XDW_CloseDocumentHandle(handle, nullptr);
  return rc != 0 ? CallFailed(rc, "XDW_CloseDocumentHandle") : 0;
}

// An open document, closed once on whichever way out. Whether one is open is known from
// the open's result, not from the handle's value: every value a successful open writes,
// 0 included, is a document to close.
struct DocumentTraits {
  using Value = std::optional<XDW_DOCUMENT_HANDLE>;
  static Value Empty() { return std::nullopt; }
  static void Free(const Value& handle) { CloseDocument(*handle); }
};
using DocumentOwner = Owner<DocumentTraits>;

// Up to kOpenAttempts tries, pausing after every failed one (the file may still be held
// by whoever wrote it). Returns the last result.
int OpenForEditing(const char* path, DocumentOwner* document) {
  int rc = 0;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    XDW_OPEN_MODE mode = {};
    mode.size = sizeof(mode);
    mode.mode = XDW_OPEN_EDIT;
    mode.option = 1;
    XDW_DOCUMENT_HANDLE handle = nullptr;
    rc = XDW_OpenDocumentHandle(path, &handle, &mode);
    if (rc == 0) {
      *document = DocumentOwner(handle);
      return 0;
    }
    g_pfnOpenRetryPause(kOpenRetryPauseMs);
  }
  return rc;
}

}  // namespace

int dwSplitA3Pages(const char* documentPath, HWND progressWindow, int splitZoom) {
  char tempFolder[MAX_PATH];
  const DWORD folderLength = GetTempPathA(MAX_PATH, tempFolder);
  // A folder that needs a bigger buffer, or leaves no room for the work image name,
  // is refused like one that cannot be obtained: the caller shows the failure.
  if (folderLength == 0 || folderLength > kMaxTempFolderLength) return -1;

  DocumentOwner document;
  int rc = OpenForEditing(documentPath, &document);
  if (rc != 0) return CallFailed(rc, "XDW_OpenDocumentHandle");

  XDW_DOCUMENT_INFO info = {};
  info.size = sizeof(info);
  rc = XDW_GetDocumentInformation(*document.get(), &info);
  if (rc != 0) return CallFailed(rc, "XDW_GetDocumentInformation");

  int pageCount = info.pageCount;
  for (int pageNumber = 1; pageNumber <= pageCount;) {
    if (CancelRequested()) return 1;

    XDW_PAGE_INFO page = {};
    page.size = sizeof(page);
    rc = XDW_GetPageInformation(*document.get(), pageNumber, &page);
    if (rc != 0) return CallFailed(rc, "XDW_GetPageInformation");

    const int code = dwGetPaperSizeCode(page.width, page.height);
    WriteDiagnosticLine(SJIS_PAGE_WORD "[%d]-->Width=%d Height=%d size=%d\n", pageNumber,
                        page.width, page.height, code);
    if (code != kPaperA3Portrait && code != kPaperA3Landscape) {
      ++pageNumber;
      continue;
    }

    rc = dwPageImageChopper(pageNumber, *document.get(), code, page.resolution,
                            CompressionCodeFor(page.compression), splitZoom, tempFolder);
    if (rc != 0) return CallFailed(rc, "dwPageImageChopper");
    // Share of the pages up to and including this one; 64-bit so no count overflows.
    const WPARAM percent = static_cast<WPARAM>(100LL * pageNumber / pageCount);
    PostMessage(progressWindow, WM_SPLIT_PROGRESS, percent, 0);
    // The halves stand at pageNumber and pageNumber + 1; the next page moved up two.
    pageNumber += 2;
    ++pageCount;
  }

  rc = XDW_SaveDocument(*document.get(), nullptr);
  if (rc != 0) return CallFailed(rc, "XDW_SaveDocument");
  return CloseDocument(*document.release());
}

// The page loop over one document: classify, replace A3 pages, report, save, close.
#include "PageSplitter.h"

#include "DiagnosticLine.h"
#include "Owners.h"
#include "PageImageChopper.h"
#include "PaperSize.h"
#include "RunSignals.h"
#include "Texts.h"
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

// The one close of an open document. A failure is written and returned, never followed
// by a second close: whatever the close reports, the handle is spent, and its value may
// already name another document.
int CloseDocument(XDW_DOCUMENT_HANDLE handle) {
  const int rc = XDW_CloseDocumentHandle(handle, nullptr);
  return rc != 0 ? CallFailed(rc, "XDW_CloseDocumentHandle") : 0;
}

// An open document, closed once on whichever way out. Whether one is open is known from
// the open's result, not from the handle's value: every value a successful open writes,
// 0 included, is a document to close. The open writes the handle into the owner's slot.
struct OpenDocument {
  XDW_DOCUMENT_HANDLE handle = nullptr;
  bool open = false;
};
struct DocumentTraits {
  using Value = OpenDocument;
  static OpenDocument Empty() { return OpenDocument{}; }
  static bool IsEmpty(const OpenDocument& document) { return !document.open; }
  static void Free(const OpenDocument& document) { CloseDocument(document.handle); }
};
using UniqueDocument = Unique<DocumentTraits>;

// Up to kOpenAttempts tries, pausing after every failed one (the file may still be held
// by whoever wrote it). Returns the last result.
int OpenForEditing(const char* path, UniqueDocument* document, const PageSplitterCalls& calls) {
  int rc = 0;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    XDW_OPEN_MODE mode = {};
    mode.size = sizeof(mode);
    mode.mode = XDW_OPEN_EDIT;
    mode.option = 1;
    OpenDocument* slot = document->put();
    rc = XDW_OpenDocumentHandle(path, &slot->handle, &mode);
    slot->open = rc == 0;
    if (rc == 0) return 0;
    calls.openRetryPause(kOpenRetryPauseMs);
  }
  return rc;
}

}  // namespace

int dwSplitA3Pages(const char* documentPath, HWND progressWindow, int splitZoom) {
  return dwSplitA3Pages(documentPath, progressWindow, splitZoom, PageSplitterCalls());
}

int dwSplitA3Pages(const char* documentPath, HWND progressWindow, int splitZoom,
                   const PageSplitterCalls& calls) {
  char tempFolder[MAX_PATH];
  const DWORD folderLength = GetTempPathA(MAX_PATH, tempFolder);
  // A folder that needs a bigger buffer, or leaves no room for the work image name,
  // is refused like one that cannot be obtained: the caller shows the failure.
  if (folderLength == 0 || folderLength > kMaxTempFolderLength) return -1;

  UniqueDocument document;
  int rc = OpenForEditing(documentPath, &document, calls);
  if (rc != 0) return CallFailed(rc, "XDW_OpenDocumentHandle");

  XDW_DOCUMENT_INFO info = {};
  info.size = sizeof(info);
  rc = XDW_GetDocumentInformation(document.get().handle, &info);
  if (rc != 0) return CallFailed(rc, "XDW_GetDocumentInformation");

  int pageCount = info.pageCount;
  for (int pageNumber = 1; pageNumber <= pageCount;) {
    if (CancelRequested()) return 1;

    XDW_PAGE_INFO page = {};
    page.size = sizeof(page);
    rc = XDW_GetPageInformation(document.get().handle, pageNumber, &page);
    if (rc != 0) return CallFailed(rc, "XDW_GetPageInformation");

    const int code = dwGetPaperSizeCode(page.width, page.height);
    WriteDiagnosticLine(SJIS_PAGE_WORD "[%d]-->Width=%d Height=%d size=%d\n", pageNumber,
                        page.width, page.height, code);
    if (code != kPaperA3Portrait && code != kPaperA3Landscape) {
      ++pageNumber;
      continue;
    }

    rc = dwPageImageChopper(pageNumber, document.get().handle, code, page.resolution,
                            CompressionCodeFor(page.compression), splitZoom, tempFolder);
    if (rc != 0) return CallFailed(rc, "dwPageImageChopper");
    // Share of the pages up to and including this one; 64-bit so no count overflows.
    const WPARAM percent = static_cast<WPARAM>(100LL * pageNumber / pageCount);
    PostMessage(progressWindow, WM_SPLIT_PROGRESS, percent, 0);
    // The halves stand at pageNumber and pageNumber + 1; the next page moved up two.
    pageNumber += 2;
    ++pageCount;
  }

  rc = XDW_SaveDocument(document.get().handle, nullptr);
  if (rc != 0) return CallFailed(rc, "XDW_SaveDocument");
  return CloseDocument(document.release().handle);
}

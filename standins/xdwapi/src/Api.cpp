// Argument and record checks of every call, and the table of open handles: a handle
// is the address of its document (or 0, when a test asks for it), accepted only while
// it is in the table, so a stale or made-up handle gets an error instead of a crash.
#include "Api.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <new>

#include "Document.h"
#include "Raster.h"

namespace xdw::api {

namespace {

// Turns handles into documents and passes each checked request on to its Document. Calls on an
// open document first resolve the handle through Usable or, when they change or save it, Editable;
// then come the arguments, the record size and the page, and the first check that fails decides
// the error code. Open puts a document into the table and Close takes it out and deletes it. One
// lock guards the table and the zero-handle flag, and is not held while a document does its work.
SRWLOCK g_handlesLock = SRWLOCK_INIT;
std::map<std::uintptr_t, Document*> g_handles;  // by handle value; owned: deleted when closed
bool g_nextHandleZero = false;

// Releases the lock on every way out of a scope. SRW locks are not recursive, so code holding one
// must not call Find, which takes it again.
class HandlesLock {
 public:
  HandlesLock() { AcquireSRWLockExclusive(&g_handlesLock); }
  ~HandlesLock() { ReleaseSRWLockExclusive(&g_handlesLock); }
  HandlesLock(const HandlesLock&) = delete;
  HandlesLock& operator=(const HandlesLock&) = delete;
};

Document* Find(XDW_DOCUMENT_HANDLE handle) {
  HandlesLock lock;
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == g_handles.end() ? nullptr : it->second;
}

// The document behind a handle that may still be used, or an error.
int Usable(XDW_DOCUMENT_HANDLE handle, Document** doc) {
  *doc = Find(handle);
  // A lost document stays in the table but gets the same error as an unknown handle; Close still
  // accepts it, so it can be freed.
  if (!*doc || (*doc)->Lost()) return XDW_E_BAD_HANDLE;
  return 0;
}

// A bad handle is reported ahead of a read-only document, and *doc is only dereferenced once
// Usable has succeeded.
int Editable(XDW_DOCUMENT_HANDLE handle, Document** doc) {
  if (int e = Usable(handle, doc)) return e;
  return (*doc)->Editable() ? 0 : XDW_E_READ_ONLY;
}

bool ValidLength(int v) { return v >= 1 && v <= kMaxLength; }

}  // namespace

int Open(const char* path, XDW_DOCUMENT_HANDLE* handle, XDW_OPEN_MODE* mode) {
  if (!path || !*path || !handle || !mode) return XDW_E_INVALID_ARG;
  // The caller must set the size before the call; it has to match exactly, and is checked before
  // other fields of the record are trusted.
  if (mode->size != sizeof(XDW_OPEN_MODE)) return XDW_E_RECORD_SIZE;
  if (mode->mode != XDW_OPEN_EDIT && mode->mode != XDW_OPEN_READ) return XDW_E_BAD_MODE;
  std::unique_ptr<Document> doc;
  if (int e = Document::Open(path, mode->mode, &doc)) return e;
  // Taken only after the document has been opened, so slow file work does not hold up calls on
  // other handles.
  HandlesLock lock;
  std::uintptr_t value = reinterpret_cast<std::uintptr_t>(doc.get());
  // The request for a zero handle is used up once. If 0 is still in the table the flag stays set,
  // this document gets its address, and a later Open gets 0 after that handle is closed.
  if (g_nextHandleZero && g_handles.count(0) == 0) {
    value = 0;
    g_nextHandleZero = false;
  }
  // Ownership passes from the unique_ptr to the table here; from now on Close must delete the
  // document.
  g_handles[value] = doc.release();
  *handle = reinterpret_cast<XDW_DOCUMENT_HANDLE>(value);
  return 0;
}

int GetDocumentInformation(XDW_DOCUMENT_HANDLE handle, XDW_DOCUMENT_INFO* info) {
  Document* doc;
  if (int e = Usable(handle, &doc)) return e;
  if (!info) return XDW_E_INVALID_ARG;
  if (info->size != sizeof(XDW_DOCUMENT_INFO)) return XDW_E_RECORD_SIZE;
  *info = XDW_DOCUMENT_INFO{};
  // Clearing the record wiped its size too, so it is put back to let the caller reuse the record.
  info->size = sizeof(XDW_DOCUMENT_INFO);
  info->pageCount = doc->PageCount();
  return 0;
}

int GetPageInformation(XDW_DOCUMENT_HANDLE handle, int page, XDW_PAGE_INFO* info) {
  Document* doc;
  if (int e = Usable(handle, &doc)) return e;
  if (!info) return XDW_E_INVALID_ARG;
  if (info->size != sizeof(XDW_PAGE_INFO)) return XDW_E_RECORD_SIZE;
  const PageEntry* p = doc->Page(page);
  // Checked before the record is cleared, so a bad page number leaves the caller's record as it
  // was.
  if (!p) return XDW_E_BAD_PAGE;
  *info = XDW_PAGE_INFO{};
  info->size = sizeof(XDW_PAGE_INFO);
  info->width = p->width;
  info->height = p->height;
  info->resolution = p->dpi;
  info->compression = p->compression;
  return 0;
}

int GetPageColorInformation(XDW_DOCUMENT_HANDLE handle, int page, XDW_PAGE_COLOR_INFO* info,
                            void* reserved) {
  Document* doc;
  if (int e = Usable(handle, &doc)) return e;
  if (!info || reserved) return XDW_E_INVALID_ARG;
  if (info->size != sizeof(XDW_PAGE_COLOR_INFO)) return XDW_E_RECORD_SIZE;
  const PageEntry* p = doc->Page(page);
  if (!p) return XDW_E_BAD_PAGE;
  *info = XDW_PAGE_COLOR_INFO{};
  info->size = sizeof(XDW_PAGE_COLOR_INFO);
  info->colour = p->colour ? 1 : 0;
  return 0;
}

int ConvertPageToImageFile(XDW_DOCUMENT_HANDLE handle, int page, const char* imagePath,
                           XDW_IMAGE_OPTION* option) {
  Document* doc;
  if (int e = Usable(handle, &doc)) return e;
  if (!imagePath || !*imagePath || !option) return XDW_E_INVALID_ARG;
  if (option->size != sizeof(XDW_IMAGE_OPTION)) return XDW_E_RECORD_SIZE;
  // Both ends are allowed: 10 and 600 pass, 9 and 601 do not.
  if (option->resolution < 10 || option->resolution > 600) return XDW_E_INVALID_ARG;
  if (option->colour != XDW_IMAGE_COLOUR && option->colour != XDW_IMAGE_GREY)
    return XDW_E_UNSUPPORTED;
  if (!doc->Page(page)) return XDW_E_BAD_PAGE;
  return doc->Render(page, imagePath, option->resolution, option->colour);
}

int DeletePage(XDW_DOCUMENT_HANDLE handle, int page, void* reserved) {
  Document* doc;
  if (int e = Editable(handle, &doc)) return e;
  if (reserved) return XDW_E_INVALID_ARG;
  if (!doc->Page(page)) return XDW_E_BAD_PAGE;
  return doc->DeletePage(page);
}

int CreateAndInsert(XDW_DOCUMENT_HANDLE handle, int position, const char* imagePath,
                    XDW_CREATE_OPTION* option, void* reserved) {
  Document* doc;
  if (int e = Editable(handle, &doc)) return e;
  if (!imagePath || !*imagePath || !option || reserved) return XDW_E_INVALID_ARG;
  if (option->size != sizeof(XDW_CREATE_OPTION)) return XDW_E_RECORD_SIZE;
  if (option->sizing != XDW_SIZE_GIVEN || !CreatableCompression(option->compression))
    return XDW_E_UNSUPPORTED;
  if (option->zoom < 1 || option->zoom > 1000 || !ValidLength(option->width) ||
      !ValidLength(option->height) || option->horizontal < 0 || option->horizontal > 2 ||
      option->vertical < 0 || option->vertical > 2)
    return XDW_E_INVALID_ARG;
  // One past the last page is a valid place to insert: with 3 pages, 1 to 4 are accepted, and an
  // empty document takes only 1.
  if (position < 1 || position > doc->PageCount() + 1) return XDW_E_BAD_PAGE;
  return doc->InsertImage(position, imagePath, *option);
}

int Save(XDW_DOCUMENT_HANDLE handle, void* reserved) {
  Document* doc;
  if (int e = Editable(handle, &doc)) return e;
  if (reserved) return XDW_E_INVALID_ARG;
  return doc->Save();
}

// Looks in the table itself instead of calling Usable, which would refuse a lost document and
// leave it there for good.
int Close(XDW_DOCUMENT_HANDLE handle, void* reserved) {
  if (reserved) return XDW_E_INVALID_ARG;
  Document* doc = nullptr;
  {
    HandlesLock lock;
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == g_handles.end()) return XDW_E_BAD_HANDLE;
    doc = it->second;
    // Finding and erasing under one lock means that of two Close calls on the same handle only one
    // gets the document; the other gets XDW_E_BAD_HANDLE.
    g_handles.erase(it);
  }
  // Deleted after the lock is released, so that tearing down the document does not block other
  // calls.
  delete doc;
  return 0;
}

// Counts lost documents as well, until they are closed.
int OpenHandleCount() {
  HandlesLock lock;
  return static_cast<int>(g_handles.size());
}

// Sets a flag, not a counter: calling this twice before an Open still gives one zero handle.
void HandOutZeroHandle() {
  HandlesLock lock;
  g_nextHandleZero = true;
}

int CreateDocument(const char* path) { return CreateEmptyDocument(path); }

int InsertRasterPage(XDW_DOCUMENT_HANDLE handle, int position, const XDWTEST_RASTER_PAGE* r) {
  Document* doc;
  if (int e = Editable(handle, &doc)) return e;
  if (!r || !r->pixels) return XDW_E_INVALID_ARG;
  if (r->size != sizeof(XDWTEST_RASTER_PAGE)) return XDW_E_RECORD_SIZE;
  const int channels = r->colour ? 3 : 1;
  // The stride must hold a whole row and may be longer: 100 colour pixels need at least 300 bytes,
  // 100 grey ones 100. The product is made in 64 bits so that a large width cannot overflow it. A
  // colour value such as 2 counts as three channels above but is refused here.
  if (!ValidLength(r->width) || !ValidLength(r->height) || r->resolution < 1 ||
      r->resolution > kMaxDpi ||
      (r->colour != 0 && r->colour != 1) || r->pixelWidth < 1 ||
      static_cast<uint32_t>(r->pixelWidth) > kMaxSide || r->pixelHeight < 1 ||
      static_cast<uint32_t>(r->pixelHeight) > kMaxSide ||
      r->stride < static_cast<int64_t>(r->pixelWidth) * channels)
    return XDW_E_INVALID_ARG;
  if (position < 1 || position > doc->PageCount() + 1) return XDW_E_BAD_PAGE;
  return doc->InsertRaster(position, *r);
}

}  // namespace xdw::api

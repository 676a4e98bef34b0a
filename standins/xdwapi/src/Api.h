// The document calls behind the exports: argument and record checks, the table of
// open handles, and dispatch to the document.
#pragma once

#include "xdwapi.h"
#include "xdwapi_testing.h"

namespace xdw::api {

// Open yields the handle that the other document calls take until Close ends it. Those calls
// return 0 or an XDW_E_ code, and records with a size field must have it set by the caller
// beforehand. Arguments named reserved must be null.
int Open(const char* path, XDW_DOCUMENT_HANDLE* handle, XDW_OPEN_MODE* mode);
int GetDocumentInformation(XDW_DOCUMENT_HANDLE handle, XDW_DOCUMENT_INFO* info);
int GetPageInformation(XDW_DOCUMENT_HANDLE handle, int page, XDW_PAGE_INFO* info);
int GetPageColorInformation(XDW_DOCUMENT_HANDLE handle, int page, XDW_PAGE_COLOR_INFO* info,
                            void* reserved);
int ConvertPageToImageFile(XDW_DOCUMENT_HANDLE handle, int page, const char* imagePath,
                           XDW_IMAGE_OPTION* option);
int DeletePage(XDW_DOCUMENT_HANDLE handle, int page, void* reserved);
int CreateAndInsert(XDW_DOCUMENT_HANDLE handle, int position, const char* imagePath,
                    XDW_CREATE_OPTION* option, void* reserved);
int Save(XDW_DOCUMENT_HANDLE handle, void* reserved);
int Close(XDW_DOCUMENT_HANDLE handle, void* reserved);

// Returns a number of handles, not an error code; it falls back to 0 once every opened document
// has been closed.
int OpenHandleCount();
void HandOutZeroHandle();
int CreateDocument(const char* path);
int InsertRasterPage(XDW_DOCUMENT_HANDLE handle, int position, const XDWTEST_RASTER_PAGE* raster);

}  // namespace xdw::api

// The document API that the plug-in does all document work through (XDWAPI.dll): the
// calls, records and codes the product relies on, and nothing more.
// Every call is __stdcall and returns 0 on success or a negative error code.
// Records are 32-bit little-endian fields; the first holds the record's size in bytes,
// set by the caller and checked by the callee. Paths are narrow strings in the system
// ANSI code page. Arguments named `reserved` must be null.
#pragma once

#include <windows.h>

#ifdef XDWAPI_BUILDING
#define XDWAPI_CALL __declspec(dllexport) int WINAPI
#else
#define XDWAPI_CALL __declspec(dllimport) int WINAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Error codes. Win32 failures come back as HRESULT_FROM_WIN32 of the system error,
// so a missing file is XDW_E_NOT_FOUND and a document held open elsewhere XDW_E_SHARING.
#define XDW_E_NOT_FOUND ((int)0x80070002)      // the file or its folder does not exist
#define XDW_E_ACCESS_DENIED ((int)0x80070005)  // the file may not be opened as asked
#define XDW_E_OUT_OF_MEMORY ((int)0x8007000E)
#define XDW_E_SHARING ((int)0x80070020)        // another handle holds the file open
#define XDW_E_INVALID_ARG ((int)0x80070057)    // a null pointer, a non-null reserved argument
#define XDW_E_RECORD_SIZE ((int)0xE0D20001)    // a record whose size field is wrong
#define XDW_E_BAD_HANDLE ((int)0xE0D20002)     // not a handle that is open
#define XDW_E_BAD_MODE ((int)0xE0D20003)       // an unknown open mode
#define XDW_E_READ_ONLY ((int)0xE0D20004)      // a change through a read-only handle
#define XDW_E_BAD_PAGE ((int)0xE0D20005)       // a page number or position out of range
#define XDW_E_NOT_DOCUMENT ((int)0xE0D20006)   // the file does not start like a document
#define XDW_E_BAD_VERSION ((int)0xE0D20007)    // a document of a version not known here
#define XDW_E_TRUNCATED ((int)0xE0D20008)      // the document ends before its data does
#define XDW_E_CORRUPT ((int)0xE0D20009)        // inconsistent structure or undecodable data
#define XDW_E_TOO_LARGE ((int)0xE0D2000A)      // a page or image too large to be held
#define XDW_E_BAD_IMAGE ((int)0xE0D2000B)      // an image file that cannot be read
#define XDW_E_UNSUPPORTED ((int)0xE0D2000C)    // an unknown sizing mode, colour or compression

// Opaque handle of an open document.
typedef struct XdwDocument* XDW_DOCUMENT_HANDLE;

// Open-mode record, 12 bytes.
typedef struct {
  int size;    // 12
  int mode;    // XDW_OPEN_EDIT: pages can be deleted and inserted, the document saved
  int option;  // 1
} XDW_OPEN_MODE;
#define XDW_OPEN_EDIT 1

// Document-information record, 40 bytes.
typedef struct {
  int size;  // 40
  int pageCount;
  int reserved[8];
} XDW_DOCUMENT_INFO;

// Page-information record, 32 bytes. Sizes in hundredths of a millimetre.
typedef struct {
  int size;  // 32
  int width;
  int height;
  int reserved1;
  int resolution;  // dots per inch of the page's raster
  int reserved2;
  int compression;  // compression type, 0 to 11
  int reserved3;
} XDW_PAGE_INFO;

// Page-colour record, 12 bytes.
typedef struct {
  int size;    // 12
  int colour;  // non-zero for a colour page
  int reserved;
} XDW_PAGE_COLOR_INFO;

// Image-option record for rendering a page, 12 bytes.
typedef struct {
  int size;        // 12
  int resolution;  // dots per inch, 10 to 600
  int colour;      // XDW_IMAGE_COLOUR or XDW_IMAGE_GREY
} XDW_IMAGE_OPTION;
#define XDW_IMAGE_COLOUR 1
#define XDW_IMAGE_GREY 2

// Page-creation record for making a page from an image file, 32 bytes.
typedef struct {
  int size;         // 32
  int sizing;       // XDW_SIZE_GIVEN: the page takes width and height below
  int compression;  // compression code of the new page
  int zoom;         // percent at which the image is placed
  int width;        // hundredths of a millimetre
  int height;
  int horizontal;   // 0 centred, 1 against the left edge, 2 against the right edge
  int vertical;     // 0 centred, 1 against the top edge, 2 against the bottom edge
} XDW_CREATE_OPTION;
#define XDW_SIZE_GIVEN 2

XDWAPI_CALL XDW_OpenDocumentHandle(const char* path, XDW_DOCUMENT_HANDLE* handle,
                                   XDW_OPEN_MODE* mode);
XDWAPI_CALL XDW_GetDocumentInformation(XDW_DOCUMENT_HANDLE handle, XDW_DOCUMENT_INFO* info);
XDWAPI_CALL XDW_GetPageInformation(XDW_DOCUMENT_HANDLE handle, int page, XDW_PAGE_INFO* info);
XDWAPI_CALL XDW_GetPageColorInformation(XDW_DOCUMENT_HANDLE handle, int page,
                                        XDW_PAGE_COLOR_INFO* info, void* reserved);
XDWAPI_CALL XDW_ConvertPageToImageFile(XDW_DOCUMENT_HANDLE handle, int page,
                                       const char* imagePath, XDW_IMAGE_OPTION* option);
XDWAPI_CALL XDW_DeletePage(XDW_DOCUMENT_HANDLE handle, int page, void* reserved);
XDWAPI_CALL XDW_CreateXdwFromImageFileAndInsertDocument(XDW_DOCUMENT_HANDLE handle,
                                                        int position, const char* imagePath,
                                                        XDW_CREATE_OPTION* option,
                                                        void* reserved);
XDWAPI_CALL XDW_SaveDocument(XDW_DOCUMENT_HANDLE handle, void* reserved);
// Exported at ordinal 23; the plug-in imports it by that ordinal.
XDWAPI_CALL XDW_CloseDocumentHandle(XDW_DOCUMENT_HANDLE handle, void* reserved);

#ifdef __cplusplus
}
#endif

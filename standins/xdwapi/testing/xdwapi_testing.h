// Test and tool controls of the document API stand-in, exported by XDWAPI.dll beside
// the document calls. The product never calls these: tests use them for fault
// injection, the journal and leak checks, and the document tool for making documents.
#pragma once

#include "xdwapi.h"

// The open mode the tool and the tests read documents with: pages can be read and
// rendered, nothing changed.
#define XDW_OPEN_READ 0

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the fault table with `spec` (the syntax of XDWAPI_FAULTS: entries like
// "XDW_DeletePage#2-3=-7" separated by ';'; null or "" clears it) and restarts the
// call numbering. Returns the number of malformed entries, which are ignored.
// An entry "XDW_ConvertPageToImageFile#1=partial:-7" makes the conversion write the first
// half of its image file before it fails (that call alone takes "partial:").
// An entry "XDW_GetPageInformation#2=hold:NAME" holds the call instead: it sets the
// manual-reset event "NAME.held", waits until "NAME.release" is set, then runs
// normally (or fails, when another entry makes it fail); calls of the range that come
// after the release are not held.
XDWAPI_CALL XdwTest_SetFaults(const char* spec);

// Restarts the call numbering that fault entries count in, keeping the table.
XDWAPI_CALL XdwTest_ResetCounters(void);

// Number of calls of the named document call since the numbering last restarted.
XDWAPI_CALL XdwTest_CallCount(const char* callName);

// Makes later calls append to the journal file `path` (null stops the journal).
XDWAPI_CALL XdwTest_SetJournal(const char* path);

// Number of document handles open in this process.
XDWAPI_CALL XdwTest_OpenHandleCount(void);

// The next successful open hands out the handle value 0 (once, and only while no other
// handle of that value is open), as an API may: its callers must tell an open
// document by the open's result, not by the handle's value.
XDWAPI_CALL XdwTest_HandOutZeroHandle(void);

// Writes a new document without pages at `path`, replacing any file there.
XDWAPI_CALL XdwTest_CreateDocument(const char* path);

// A raster handed straight to XdwTest_InsertRasterPage.
typedef struct {
  int size;         // sizeof(XDWTEST_RASTER_PAGE)
  int width;        // page size, hundredths of a millimetre
  int height;
  int resolution;   // dots per inch
  int compression;  // compression type: any value, recorded as it is
  int colour;       // 1: 3 bytes per pixel in the order blue, green, red; 0: 1 byte of grey
  int pixelWidth;
  int pixelHeight;
  int stride;       // bytes from one row to the next; rows run from the top down
  const void* pixels;
} XDWTEST_RASTER_PAGE;

// Inserts a page carrying `raster` as it stands, at `position` (1-based; page count + 1
// appends), through a handle opened for editing. Unlike page creation from an image
// file, any compression type can be recorded this way (types other than 0 to 11
// included, so callers' handling of unknown types can be tried).
XDWAPI_CALL XdwTest_InsertRasterPage(XDW_DOCUMENT_HANDLE handle, int position,
                                     const XDWTEST_RASTER_PAGE* raster);

#ifdef __cplusplus
}
#endif

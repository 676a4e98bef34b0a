// Replaces one A3 page of an open document by two A4 pages showing its halves.
#pragma once

#include <windows.h>

#include <cstddef>

#include "WorkCopyPaths.h"
#include "xdwapi.h"

// Resolution rule: the image resolution for a page's resolution field. A row applies
// when min <= page resolution <= max; `image` 0 means the page's own value.
struct ResolutionRule {
  int min;
  int max;
  int image;
};
extern const ResolutionRule kResolutionRules[];
extern const std::size_t kResolutionRuleCount;
int ImageResolutionFor(int pageResolution);

// Image colour value for the page's colour indication.
int ImageColourFor(int colourIndication);

// Where the two new pages sit and how each shows the A3 image.
struct SplitLayout {
  int paperSizeCode;
  int width;  // of each new page, hundredths of a millimetre
  int height;
  int firstHorizontal, firstVertical;
  int secondHorizontal, secondVertical;
};
extern const SplitLayout kSplitLayouts[];  // landscape A3 first; the last row is the fallback
extern const std::size_t kSplitLayoutCount;
const SplitLayout& SplitLayoutFor(int paperSizeCode);

// Renders page `page` to the work image file, deletes the page and inserts two new
// pages made from that image at `page` and `page` + 1. Returns 0, or the error code
// of the document call that failed (-1 when no work image name fits or can be made).
// Never saves or closes the document.
int dwPageImageChopper(int page, XDW_DOCUMENT_HANDLE handle, int paperSizeCode,
                       int resolution, int compression, int splitZoom,
                       const char* tempFolder);

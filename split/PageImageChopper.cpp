// The page image chopper: one A3 page in, two A4 pages out, through one image file.
#include "PageImageChopper.h"

#include <climits>
#include <cstdio>
#include <string>

#include "DiagnosticLine.h"
#include "PaperSize.h"
#include "WorkFiles.h"

const ResolutionRule kResolutionRules[] = {
    {INT_MIN, -1, 10},
    {0, 0, 400},
    {1, 9, 10},
    {10, 600, 0},
    {601, INT_MAX, 600},
};
const std::size_t kResolutionRuleCount = sizeof(kResolutionRules) / sizeof(kResolutionRules[0]);

int ImageResolutionFor(int pageResolution) {
  for (const ResolutionRule& rule : kResolutionRules) {
    if (rule.min <= pageResolution && pageResolution <= rule.max)
      return rule.image != 0 ? rule.image : pageResolution;
  }
  return pageResolution;  // not reached: the rules cover every int
}

int ImageColourFor(int colourIndication) {
  return colourIndication != 0 ? XDW_IMAGE_COLOUR : XDW_IMAGE_GREY;
}

const SplitLayout kSplitLayouts[] = {
    // Landscape A3: two portrait A4 pages, left half then right half.
    {kPaperA3Landscape, 21000, 29700, 1, 0, 2, 0},
    // Portrait A3 (and any other code): two landscape A4 pages, top then bottom.
    {kPaperA3Portrait, 29700, 21000, 0, 1, 0, 2},
};
const std::size_t kSplitLayoutCount = sizeof(kSplitLayouts) / sizeof(kSplitLayouts[0]);

const SplitLayout& SplitLayoutFor(int paperSizeCode) {
  for (const SplitLayout& layout : kSplitLayouts) {
    if (layout.paperSizeCode == paperSizeCode) return layout;
  }
  return kSplitLayouts[kSplitLayoutCount - 1];
}

namespace {

// The work image's name for this page, made new and empty here so the document API writes
// into a file of this run's, never through a name something else holds (a link would lead
// its writes into the file behind it): a leftover of an earlier run under the name goes
// first, and a name held otherwise gives way to the next work name. Empty when no name
// can be had.
std::string ReserveWorkImage(const char* firstName) {
  for (int n = 1; n <= kWorkNameCount; ++n) {
    const std::string name = WorkName(std::string(firstName), n);
    if (name.size() >= MAX_PATH) break;
    DeleteWorkFile(name.c_str());
    const UniqueFile made(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (made) return name;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return std::string();
}

XDW_CREATE_OPTION CreateOption(int compression, int splitZoom, const SplitLayout& layout,
                               int horizontal, int vertical) {
  XDW_CREATE_OPTION option = {};
  option.size = sizeof(option);
  option.sizing = XDW_SIZE_GIVEN;
  option.compression = compression;
  option.zoom = splitZoom;
  option.width = layout.width;
  option.height = layout.height;
  option.horizontal = horizontal;
  option.vertical = vertical;
  return option;
}

}  // namespace

int dwPageImageChopper(int page, XDW_DOCUMENT_HANDLE handle, int paperSizeCode,
                       int resolution, int compression, int splitZoom,
                       const char* tempFolder) {
  char imagePath[MAX_PATH];
  if (!FormWorkImagePath(tempFolder, imagePath)) return -1;

  XDW_PAGE_COLOR_INFO colour = {};
  colour.size = sizeof(colour);
  int rc = XDW_GetPageColorInformation(handle, page, &colour, nullptr);
  if (rc != 0) return CallFailed(rc, "XDW_GetPageColorInformation");

  XDW_IMAGE_OPTION image = {};
  image.size = sizeof(image);
  image.resolution = ImageResolutionFor(resolution);
  image.colour = ImageColourFor(colour.colour);

  // Deleted when the call ends, whatever the path out: a failed conversion may have
  // written tens of megabytes under that name too.
  UniqueWorkFile workImage(ReserveWorkImage(imagePath));
  if (workImage.get().empty()) return -1;
  const char* const renderedPath = workImage.get().c_str();

  rc = XDW_ConvertPageToImageFile(handle, page, renderedPath, &image);
  if (rc != 0) return CallFailed(rc, "XDW_ConvertPageToImageFile", renderedPath);

  const SplitLayout& layout = SplitLayoutFor(paperSizeCode);
  XDW_CREATE_OPTION first = CreateOption(compression, splitZoom, layout,
                                         layout.firstHorizontal, layout.firstVertical);
  XDW_CREATE_OPTION second = CreateOption(compression, splitZoom, layout,
                                          layout.secondHorizontal, layout.secondVertical);

  // The page was rendered before it is deleted, so every failure up to here leaves
  // the document as it was.
  rc = XDW_DeletePage(handle, page, nullptr);
  if (rc != 0) return CallFailed(rc, "XDW_DeletePage");
  rc = XDW_CreateXdwFromImageFileAndInsertDocument(handle, page, renderedPath, &first, nullptr);
  if (rc != 0) return CallFailed(rc, "XDW_CreateXdwFromImageFileAndInsertDocument 1");
  rc = XDW_CreateXdwFromImageFileAndInsertDocument(handle, page + 1, renderedPath, &second,
                                                   nullptr);
  if (rc != 0) return CallFailed(rc, "XDW_CreateXdwFromImageFileAndInsertDocument 2");
  return 0;
}

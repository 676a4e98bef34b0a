// How a binary built with the split library links to the document API: the calls by
// name, the close call by ordinal 23 only. Read from this executable's import table.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "PageSplitter.h"
#include "imports.h"

namespace {

TEST(SplitLibraryImports, DocumentCallsByNameAndCloseByOrdinal23) {
  // Referenced so the linker keeps the splitter, and with it every document call.
  int (*volatile keep)(const char*, HWND, int) = &dwSplitA3Pages;
  (void)keep;

  const testkit::ImportNames imports =
      testkit::ImportNamesFrom(GetModuleHandleW(nullptr), "XDWAPI.dll");
  ASSERT_TRUE(imports.found);
  const std::set<std::string> expected = {
      "XDW_OpenDocumentHandle",      "XDW_GetDocumentInformation",
      "XDW_GetPageInformation",      "XDW_GetPageColorInformation",
      "XDW_ConvertPageToImageFile",  "XDW_DeletePage",
      "XDW_CreateXdwFromImageFileAndInsertDocument", "XDW_SaveDocument",
  };
  EXPECT_EQ(expected, imports.names);
  EXPECT_EQ(std::set<unsigned>{23}, imports.ordinals);
  EXPECT_EQ(0u, imports.names.count("XDW_CloseDocumentHandle"));
}

}  // namespace

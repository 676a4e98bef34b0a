// How a binary built with the split library links to the document API: the calls by
// name, the close call by ordinal 23 only. Read from this executable's import table.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "PageSplitter.h"
#include "imports.h"

namespace {

struct Imports {
  bool found = false;
  std::set<std::string> names;
  std::set<int> ordinals;
};

Imports ImportsFrom(const char* dllName) {
  Imports imports;
  for (const testkit::Import& import : testkit::ImportsFrom(GetModuleHandleW(nullptr), dllName)) {
    imports.found = true;
    if (import.name.empty()) {
      imports.ordinals.insert(static_cast<int>(import.ordinal));
    } else {
      imports.names.insert(import.name);
    }
  }
  return imports;
}

TEST(SplitLibraryImports, DocumentCallsByNameAndCloseByOrdinal23) {
  // Referenced so the linker keeps the splitter, and with it every document call.
  volatile auto keep = &dwSplitA3Pages;
  (void)keep;

  const Imports imports = ImportsFrom("XDWAPI.dll");
  ASSERT_TRUE(imports.found);
  const std::set<std::string> expected = {
      "XDW_OpenDocumentHandle",      "XDW_GetDocumentInformation",
      "XDW_GetPageInformation",      "XDW_GetPageColorInformation",
      "XDW_ConvertPageToImageFile",  "XDW_DeletePage",
      "XDW_CreateXdwFromImageFileAndInsertDocument", "XDW_SaveDocument",
  };
  EXPECT_EQ(expected, imports.names);
  EXPECT_EQ(std::set<int>{23}, imports.ordinals);
  EXPECT_EQ(0u, imports.names.count("XDW_CloseDocumentHandle"));
}

}  // namespace

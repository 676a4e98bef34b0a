// How a binary built with the split library links to the document API: the calls by
// name, the close call by ordinal 23 only. Read from this executable's import table.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "PageSplitter.h"

namespace {

struct Imports {
  bool found = false;
  std::set<std::string> names;
  std::set<int> ordinals;
};

Imports ImportsFrom(const char* dllName) {
  Imports imports;
  auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
  for (; desc->Name != 0; ++desc) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), dllName) != 0) continue;
    imports.found = true;
    // The lookup table keeps the names and ordinals after the loader bound the calls.
    const DWORD lookup = desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk;
    for (auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + lookup);
         thunk->u1.AddressOfData != 0; ++thunk) {
      if (IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) {
        imports.ordinals.insert(static_cast<int>(IMAGE_ORDINAL32(thunk->u1.Ordinal)));
      } else {
        auto* byName =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData);
        imports.names.insert(reinterpret_cast<const char*>(byName->Name));
      }
    }
  }
  return imports;
}

TEST(SplitLibraryImports, DocumentCallsByNameAndCloseByOrdinal23) {
  // Referenced so the linker keeps the splitter, and with it every document call.
  int (*volatile keep)(const char*, HWND, int) = &dwSplitA3Pages;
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

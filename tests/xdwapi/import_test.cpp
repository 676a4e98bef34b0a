// The binary interface as the plug-in meets it: this executable links through the
// plug-in's import library, so its own import table must name the eight calls and take
// the close call by ordinal 23 alone; and the DLL must export exactly that.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "imports.h"
#include "xdwapi.h"

namespace {

const char* const kNamedCalls[] = {
    "XDW_OpenDocumentHandle",      "XDW_GetDocumentInformation", "XDW_GetPageInformation",
    "XDW_GetPageColorInformation", "XDW_ConvertPageToImageFile", "XDW_DeletePage",
    "XDW_CreateXdwFromImageFileAndInsertDocument", "XDW_SaveDocument",
};

// Every call used, so the linker keeps every import.
int UseEveryCall() {
  XDW_DOCUMENT_HANDLE h = nullptr;
  XDW_OPEN_MODE mode{sizeof mode, XDW_OPEN_EDIT, 1};
  XDW_DOCUMENT_INFO di{};
  XDW_PAGE_INFO pi{};
  XDW_PAGE_COLOR_INFO ci{};
  XDW_IMAGE_OPTION io{};
  XDW_CREATE_OPTION co{};
  int rc = XDW_OpenDocumentHandle("C:\\no such folder\\none.xdw", &h, &mode);
  rc |= XDW_GetDocumentInformation(h, &di) | XDW_GetPageInformation(h, 1, &pi) |
        XDW_GetPageColorInformation(h, 1, &ci, nullptr) |
        XDW_ConvertPageToImageFile(h, 1, "x.bmp", &io) | XDW_DeletePage(h, 1, nullptr) |
        XDW_CreateXdwFromImageFileAndInsertDocument(h, 1, "x.bmp", &co, nullptr) |
        XDW_SaveDocument(h, nullptr);
  return rc;
}

}  // namespace

TEST(PluginImport, NamedCallsByNameAndCloseByOrdinal23Only) {
  EXPECT_NE(0, UseEveryCall());
  const testkit::ImportNames imports =
      testkit::ImportNamesFrom(GetModuleHandleW(nullptr), "XDWAPI.dll");
  ASSERT_TRUE(imports.found);
  for (const char* name : kNamedCalls) EXPECT_EQ(1u, imports.names.count(name)) << name;
  EXPECT_EQ(0u, imports.names.count("XDW_CloseDocumentHandle"));
  EXPECT_EQ(std::set<unsigned>{23}, imports.ordinals);
  EXPECT_EQ(std::size(kNamedCalls), imports.names.size());
}

TEST(PluginImport, Ordinal23IsTheCloseCall) {
  // Through the import by ordinal: a handle that is not open is refused, not crashed on.
  EXPECT_EQ(XDW_E_BAD_HANDLE, XDW_CloseDocumentHandle(nullptr, nullptr));
  HMODULE dll = GetModuleHandleW(L"XDWAPI.dll");
  ASSERT_NE(nullptr, dll);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(23))),
            reinterpret_cast<void*>(GetProcAddress(dll, "XDW_CloseDocumentHandle")));
  for (const char* name : kNamedCalls) EXPECT_NE(nullptr, GetProcAddress(dll, name)) << name;
  // Undecorated only: no stdcall-decorated duplicates.
  EXPECT_EQ(nullptr, GetProcAddress(dll, "XDW_SaveDocument@8"));
  EXPECT_EQ(nullptr, GetProcAddress(dll, "_XDW_SaveDocument@8"));
}

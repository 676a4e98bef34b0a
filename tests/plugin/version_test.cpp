// Twinleaf.dll's version resource as Windows reads it for the file's properties: one
// Japanese translation (1041, UTF-16), the project version in the fixed part and in the
// strings, and the command's name in the description.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Finds the DLL in the test executable's own folder and loads its whole version block into info_
// before each test; the tests then look values up in that block by path. A fatal failure in SetUp
// keeps the test body from running, so Query does not work on a block that was never filled. Query
// returns pointers into info_, not copies, so they hold only while the fixture lives and the
// vector keeps its size.
class PluginVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll = path;
    dll = dll.substr(0, dll.find_last_of(L'\\')) + L"\\Twinleaf.dll";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
    info_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, size, info_.data()));
  }

  // The block a query names, or null when there is none.
  const void* Query(const std::wstring& block, UINT* length = nullptr) {
    void* found = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(info_.data(), block.c_str(), &found, &size)) return nullptr;
    // The unit depends on the value: bytes for binary data, characters for strings. The 4 expected
    // of Translation is therefore two WORDs.
    if (length) *length = size;
    return found;
  }

  std::vector<BYTE> info_;
};

TEST_F(PluginVersion, OneJapaneseTranslation) {
  UINT length = 0;
  const auto* pairs = static_cast<const WORD*>(Query(L"\\VarFileInfo\\Translation", &length));
  ASSERT_NE(pairs, nullptr);
  ASSERT_EQ(length, 4u) << "one language and code page pair";
  EXPECT_EQ(pairs[0], 1041);
  EXPECT_EQ(pairs[1], 1200);
}

TEST_F(PluginVersion, FixedPartCarriesTheProjectVersion) {
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(Query(L"\\"));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first: version 1.2.3 would give ms 0x00010002 and ls 0x00030000.
  const DWORD ms = MAKELONG(TWINLEAF_VERSION_MINOR, TWINLEAF_VERSION_MAJOR);
  const DWORD ls = MAKELONG(0, TWINLEAF_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(PluginVersion, StringsReadInTheJapaneseTable) {
  struct Case {
    const wchar_t* field;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"FileVersion", TWINLEAF_VERSION},
      {L"ProductVersion", TWINLEAF_VERSION},
      {L"ProductName", L"Twinleaf"},
      {L"InternalName", L"Twinleaf"},
      {L"OriginalFilename", L"Twinleaf.dll"},
  };
  for (const Case& c : cases) {
    // The table's key is language and code page in hexadecimal: 0411 is 1041 and 04b0 is 1200, the
    // pair checked in the Translation test.
    const auto* text =
        static_cast<const wchar_t*>(Query(std::wstring(L"\\StringFileInfo\\041104b0\\") + c.field));
    ASSERT_NE(text, nullptr) << c.field;
    EXPECT_EQ(std::wstring(text), c.expected) << c.field;
  }
  const auto* description =
      static_cast<const wchar_t*>(Query(L"\\StringFileInfo\\041104b0\\FileDescription"));
  ASSERT_NE(description, nullptr);
  EXPECT_NE(std::wstring(description).find(L"A3ページの分割"), std::wstring::npos);
}

}  // namespace

// The two code-page settings the tests run under really differ inside Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The test runner sets the Unix locale; Wine derives the ANSI code page from it.
UINT ExpectedCodePage() {
  const char* locale = std::getenv("LC_ALL");
  if (!locale) return 0;
  const std::string name = locale;
  if (name.rfind("ja_JP", 0) == 0) return 932;
  if (name.rfind("C.", 0) == 0) return 1252;
  return 0;
}

std::wstring FromAnsi(const std::string& bytes) {
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], n);
  return wide;
}

}  // namespace

TEST(CodePage, AnsiCodePageIsTheConfiguredOne) {
  ASSERT_NE(ExpectedCodePage(), 0u) << "LC_ALL is not one of the test settings";
  EXPECT_EQ(GetACP(), ExpectedCodePage());
}

TEST(CodePage, ShiftJisBytesDecodeOnlyUnderJapanese) {
  // "ページ" in Shift-JIS.
  const std::string sjis = "\x83\x79\x81\x5B\x83\x57";
  const std::wstring wide = FromAnsi(sjis);
  if (GetACP() == 932) {
    EXPECT_EQ(wide, L"\u30DA\u30FC\u30B8");
  } else {
    EXPECT_NE(wide, L"\u30DA\u30FC\u30B8");
    EXPECT_EQ(wide.size(), sjis.size());
  }
}

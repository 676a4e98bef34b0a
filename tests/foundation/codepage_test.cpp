// The code-page settings the tests run under really differ inside Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The test runner sets the Unix locale; Wine derives the system code page from the
// character-type locale and the thread code page from the messages locale.
std::string Variable(const char* name) {
  char value[256] = "";
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n < sizeof value ? std::string(value, n) : std::string();
}

UINT CodePageOfLocale(const char* variable) {
  const std::string all = Variable("LC_ALL");
  const std::string name = all.empty() ? Variable(variable) : all;
  if (name.rfind("ja_JP", 0) == 0) return 932;
  if (name.rfind("C.", 0) == 0) return 1252;
  return 0;
}

UINT ThreadCodePage() {
  wchar_t digits[8] = {};
  GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits, 8);
  return static_cast<UINT>(std::wcstoul(digits, nullptr, 10));
}

std::wstring FromAnsi(const std::string& bytes) {
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], n);
  return wide;
}

}  // namespace

TEST(CodePage, SystemAndThreadCodePagesAreTheConfiguredOnes) {
  ASSERT_NE(CodePageOfLocale("LC_CTYPE"), 0u) << "the locale is not one of the test settings";
  ASSERT_NE(CodePageOfLocale("LC_MESSAGES"), 0u) << "the locale is not one of the test settings";
  EXPECT_EQ(GetACP(), CodePageOfLocale("LC_CTYPE"));
  EXPECT_EQ(ThreadCodePage(), CodePageOfLocale("LC_MESSAGES"));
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

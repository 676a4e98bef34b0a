// The wide string class: it holds wide text as given, and null as empty.
#include <afxwin.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CStringText, HoldsTheTextAndNullAsEmpty) {
  struct Case {
    LPCWSTR text;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {nullptr, L""},
      {L"", L""},
      {L"plan-A3\x5206\x5272.xdw", L"plan-A3\x5206\x5272.xdw"},
      {L"\xD83D\xDCC4.xdw", L"\xD83D\xDCC4.xdw"},  // a surrogate pair counts as two units
  };
  for (const Case& c : cases) {
    const CString s(c.text);
    EXPECT_EQ(std::wstring(s.GetString()), c.expected);
    EXPECT_EQ(std::wstring(static_cast<LPCWSTR>(s)), c.expected);
    EXPECT_EQ(s.GetLength(), static_cast<int>(std::wstring(c.expected).size()));
  }
}

}  // namespace

// The wide string class: narrow conversion by the thread's code page, formatting,
// concatenation and ordering.
#include <afxwin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::wstring W(const CString& s) { return std::wstring(s.GetString(), s.GetLength()); }

TEST(CStringNarrow, ConvertsWithTheThreadCodePage) {
  struct Case {
    const char* bytes;
    const wchar_t* under932;
    const wchar_t* under1252;
  };
  const Case cases[] = {
      {"plan.xdw", L"plan.xdw", L"plan.xdw"},
      // "ページ" in Shift-JIS; under 1252 the same bytes are six single characters.
      {"\x83\x79\x81\x5B\x83\x57", L"\x30DA\x30FC\x30B8",
       L"\x0192y\x81[\x0192W"},
      // A second byte equal to a backslash stays part of its character under 932.
      {"\x95\x5C.xdw", L"\x8868.xdw", L"\x2022\\.xdw"},
      // A half-width katakana under 932 is a plus-minus sign under 1252.
      {"\xB1", L"\xFF71", L"\x00B1"},
  };
  const UINT cp = GetACP();
  ASSERT_TRUE(cp == 932 || cp == 1252) << cp;
  for (const Case& c : cases) {
    const std::wstring expected = cp == 932 ? c.under932 : c.under1252;
    EXPECT_EQ(W(CString(c.bytes)), expected) << c.bytes;
    CString assigned;
    assigned = c.bytes;
    EXPECT_EQ(W(assigned), expected) << c.bytes;
  }
}

TEST(CStringNarrow, NullAndEmptyGiveEmpty) {
  EXPECT_TRUE(CString(static_cast<LPCSTR>(nullptr)).IsEmpty());
  EXPECT_TRUE(CString(static_cast<LPCWSTR>(nullptr)).IsEmpty());
  EXPECT_TRUE(CString("").IsEmpty());
  EXPECT_EQ(CString(static_cast<LPCWSTR>(nullptr)).GetString()[0], L'\0');
}

TEST(CStringFormat, FormatsLikeTheCallersExpect) {
  struct Case {
    CString got;
    const wchar_t* expected;
  };
  auto fmt = [](LPCWSTR f, auto... args) {
    CString s;
    s.Format(f, args...);
    return s;
  };
  const Case cases[] = {
      {fmt(L"%s\\%s-A3\x5206\x5272%s", L"C:\\data", L"plan", L".xdw"),
       L"C:\\data\\plan-A3\x5206\x5272.xdw"},
      {fmt(L"%s-%d%s", L"plan", 999999999, L".xdw"), L"plan-999999999.xdw"},
      {fmt(L"[0x%x]", -1), L"[0xffffffff]"},
      {fmt(L"(code=%ld)", 183L), L"(code=183)"},
      {fmt(L"%s", CString(L"from a CString").GetString()), L"from a CString"},
      {fmt(L"no arguments"), L"no arguments"},
      {fmt(L""), L""},
  };
  for (const Case& c : cases) EXPECT_EQ(W(c.got), c.expected);
}

TEST(CStringFormat, LongOutputIsNotCut) {
  const std::wstring part(3000, L'x');
  CString s;
  s.Format(L"%s|%s", part.c_str(), part.c_str());
  EXPECT_EQ(s.GetLength(), 6001);
  EXPECT_EQ(W(s), part + L"|" + part);
}

TEST(CStringOps, ConcatenationAndLength) {
  CString a(L"C:\\data");
  CString b = a + L"\\" + CString(L"plan") + L'.' + "xdw";
  EXPECT_EQ(W(b), L"C:\\data\\plan.xdw");
  EXPECT_EQ(b.GetLength(), 16);
  b += L"!";
  b += CString(L"?");
  b += L'#';
  EXPECT_EQ(W(b), L"C:\\data\\plan.xdw!?#");
  EXPECT_EQ(W(L"<" + a), L"<C:\\data");
  b.Empty();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.GetLength(), 0);
  EXPECT_EQ(W(a), L"C:\\data") << "the source of a copy is unchanged";
}

TEST(CStringOps, EqualityComparesText) {
  const wchar_t text[] = L"plan.xdw";
  CString s(L"plan.xdw");
  EXPECT_TRUE(s == text);  // not a pointer comparison
  EXPECT_TRUE(text == s);
  EXPECT_TRUE(s == CString(text));
  EXPECT_FALSE(s != text);
  EXPECT_TRUE(s != L"Plan.xdw");
  EXPECT_FALSE(s == L"plan.xdw ");
}

TEST(CStringOps, OrdersByUnsignedCodeUnits) {
  std::vector<CString> names = {L"b.xdw", L"B.xdw", L"a.xdw", L"10.xdw", L"9.xdw",
                                L"\xFF21.xdw", L"\x00E9.xdw", L"a.xd"};
  std::sort(names.begin(), names.end());
  const std::vector<std::wstring> expected = {L"10.xdw", L"9.xdw", L"B.xdw", L"a.xd",
                                              L"a.xdw", L"b.xdw", L"\x00E9.xdw",
                                              L"\xFF21.xdw"};
  ASSERT_EQ(names.size(), expected.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(W(names[i]), expected[i]) << i;
  EXPECT_TRUE(CString(L"a") < L"b");
  EXPECT_FALSE(L"b" < CString(L"a"));
}

}  // namespace

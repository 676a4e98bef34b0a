// What depends on the system code page: the page line's fixed Shift-JIS word, and a
// temporary folder whose name needs the code page's non-ASCII characters.
#include <gtest/gtest.h>

#include "PageSplitter.h"
#include "split_fixture.h"

namespace splittest {
namespace {

TEST(SplitCodePage, PageLineCarriesShiftJisBytesInEveryCodePage) {
  TempFolder temp;
  const std::string doc = temp.File("doc.xdw");
  MakeDocument(doc, {"A4P@100"});
  ProgressWindow progress;
  StdoutCapture capture;
  ASSERT_EQ(0, dwSplitA3Pages(doc.c_str(), progress.hwnd(), 100));
  EXPECT_EQ("\x83\x79\x81\x5B\x83\x57[1]-->Width=21000 Height=29700 size=10\n",
            capture.Finish());
}

TEST(SplitCodePage, TemporaryFolderWithNonAsciiName) {
  // "表" has 0x5C, the backslash, as its second Shift-JIS byte.
  const wchar_t* suffix = GetACP() == 932 ? L"\u4f5c\u696d\u8868" : L"\u00e9t\u00e9";
  TempFolder temp(0, suffix);
  ASSERT_TRUE(FileExists(temp.path()));
  const std::string doc = temp.File("doc.xdw");
  MakeDocument(doc, {"A3P@100"});
  ProgressWindow progress;
  StdoutCapture capture;
  EXPECT_EQ(0, dwSplitA3Pages(doc.c_str(), progress.hwnd(), 100));
  capture.Finish();
  EXPECT_EQ(std::vector<int>{100}, progress.Collect());
  EXPECT_EQ(2u, ReadPages(doc).size());
  EXPECT_EQ(std::vector<std::string>{"doc.xdw"}, temp.Files());
}

}  // namespace
}  // namespace splittest

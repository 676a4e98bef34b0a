// What depends on the code pages: the page line's fixed Shift-JIS word, and a temporary
// folder whose name needs the system code page's non-ASCII characters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PageSplitter.h"
#include "WorkCopy.h"
#include "split_fixture.h"
#include "uitest.h"

namespace splittest {
namespace {

TEST(SplitCodePage, PageLineCarriesShiftJisBytesInEveryCodePage) {
  TempFolder temp(TempPath());
  const std::string doc = temp.File("doc.xdw");
  MakeDocumentThroughTool(doc, {"A4P@100"});
  ProgressWindow progress;
  StdoutCapture capture;
  ASSERT_EQ(0, dwSplitA3Pages(doc.c_str(), progress.hwnd(), 100));
  EXPECT_EQ("\x83\x79\x81\x5B\x83\x57[1]-->Width=21000 Height=29700 size=10\n",
            capture.Finish());
}

TEST(SplitCodePage, TemporaryFolderWithNonAsciiName) {
  // "表" has 0x5C, the backslash, as its second Shift-JIS byte.
  const wchar_t* suffix = GetACP() == 932 ? L"\u4f5c\u696d\u8868" : L"\u00e9t\u00e9";
  TempFolder temp(TempPath(0, suffix));
  ASSERT_TRUE(FileExists(temp.Narrow()));
  const std::string doc = temp.File("doc.xdw");
  MakeDocumentThroughTool(doc, {"A3P@100"});
  ProgressWindow progress;
  StdoutCapture capture;
  EXPECT_EQ(0, dwSplitA3Pages(doc.c_str(), progress.hwnd(), 100));
  capture.Finish();
  EXPECT_EQ(std::vector<int>{100}, progress.Collect());
  EXPECT_EQ(2u, ReadPages(doc).size());
  EXPECT_EQ(std::vector<std::wstring>{L"doc.xdw"}, temp.List());
}

// The whole document work with a temporary folder whose name only the system code page
// can spell, also when the thread's code page is another one: the folder's name is never
// read back in the wrong code page, and nothing is left in it.
TEST(SplitCodePage, DocumentSplitsBesideItsSourceWithANonAsciiTemporaryFolder) {
  TempFolder base(TempPath());
  const std::string docs = base.File("docs\\");
  const std::string work = base.File(testkit::ToSystemCodePage(GetACP() == 932 ? L"作業表" : L"tmp\u00e9")) + "\\";
  ASSERT_TRUE(CreateDirectoryA(docs.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  MakeDocumentThroughTool(docs + "plan.xdw", {"A3L@100"});
  const std::string source = FileBytes(docs + "plan.xdw");
  TempPathOverride temp(work);

  ProgressWindow progress;
  std::atomic<bool> done{false};
  int result = 99;
  std::vector<std::wstring> boxes;
  std::thread call([&] {
    result = SplitDocumentFile(progress.hwnd(), ThreadCodePageToWide(docs.c_str()).c_str(),
                               L"plan.xdw", 100);
    done = true;
  });
  while (!done) {
    uitest::MessageBoxSeen box;
    if (uitest::WaitForMessageBox(&box, 50) && uitest::AnswerMessageBox(&box)) {
      boxes.push_back(box.text);
    }
  }
  call.join();

  EXPECT_EQ(result, 0);
  EXPECT_EQ(boxes, std::vector<std::wstring>{});
  const std::wstring output = testkit::FromSystemCodePage(docs) + L"plan-A3分割.xdw";
  EXPECT_NE(GetFileAttributesW(output.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(source, FileBytes(docs + "plan.xdw"));
  EXPECT_EQ(testkit::ListFolder(testkit::FromSystemCodePage(work)), std::vector<std::wstring>{})
      << "left in the temporary folder";
}

}  // namespace
}  // namespace splittest

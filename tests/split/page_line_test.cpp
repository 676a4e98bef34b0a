// What depends on the code pages: the page line's fixed Shift-JIS word, and a temporary
// folder whose name needs the system code page's non-ASCII characters.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "PageSplitter.h"
#include "WorkCopy.h"
#include "split_fixture.h"
#include "uitest.h"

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

std::wstring FromSystem(const std::string& narrow) {
  wchar_t wide[MAX_PATH] = L"";
  MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, wide, MAX_PATH);
  return wide;
}

std::string SystemCodePage(const std::wstring& wide) {
  char narrow[MAX_PATH] = "";
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow, MAX_PATH, nullptr, nullptr);
  return narrow;
}

// The whole document work with a temporary folder whose name only the system code page
// can spell, also when the thread's code page is another one: the folder's name is never
// read back in the wrong code page, and nothing is left in it.
TEST(SplitCodePage, DocumentSplitsBesideItsSourceWithANonAsciiTemporaryFolder) {
  TempFolder base;
  const std::string docs = base.File("docs\\");
  const std::string work = base.File(SystemCodePage(GetACP() == 932 ? L"作業表" : L"tmp\u00e9")) + "\\";
  ASSERT_TRUE(CreateDirectoryA(docs.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  MakeDocument(docs + "plan.xdw", {"A3L@100"});
  const std::string source = FileBytes(docs + "plan.xdw");
  TempPathOverride temp(work);

  ProgressWindow progress;
  std::atomic<bool> done{false};
  int result = 99;
  std::vector<std::wstring> boxes;
  std::thread call([&] {
    result = SplitDocumentFile(progress.hwnd(), CString(docs.c_str()), L"plan.xdw", 100);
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
  const std::wstring output = FromSystem(docs) + L"plan-A3分割.xdw";
  EXPECT_NE(GetFileAttributesW(output.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(source, FileBytes(docs + "plan.xdw"));
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((work + "*").c_str(), &found);
  std::vector<std::string> left;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (std::strcmp(found.cFileName, ".") && std::strcmp(found.cFileName, "..")) {
        left.push_back(found.cFileName);
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "left in the temporary folder";
}

}  // namespace
}  // namespace splittest

// Run-time class information, and the file rename with its exception.
#include <afxwin.h>

#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

namespace {

class CBaseThing : public CObject {
  DECLARE_DYNAMIC(CBaseThing)
};
IMPLEMENT_DYNAMIC(CBaseThing, CObject)

class CDerivedThing : public CBaseThing {
  DECLARE_DYNAMIC(CDerivedThing)
};
IMPLEMENT_DYNAMIC(CDerivedThing, CBaseThing)

TEST(RuntimeClass, NamesAndBases) {
  CDerivedThing derived;
  const CObject& asObject = derived;
  EXPECT_STREQ(asObject.GetRuntimeClass()->m_lpszClassName, "CDerivedThing");
  EXPECT_EQ(asObject.GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CBaseThing));
  EXPECT_STREQ(RUNTIME_CLASS(CBaseThing)->m_lpszClassName, "CBaseThing");
  EXPECT_EQ(RUNTIME_CLASS(CBaseThing)->m_pBaseClass, RUNTIME_CLASS(CObject));
  EXPECT_EQ(RUNTIME_CLASS(CObject)->m_pBaseClass, nullptr);
}

// The kit's temporary folder, with the files these tests write and read.
class TempFolder {
 public:
  std::wstring File(const std::wstring& name) const { return folder_.File(name); }
  void Write(const std::wstring& name, const std::string& bytes) const {
    ASSERT_TRUE(testkit::WriteFileBytes(File(name), bytes));
  }
  std::string Read(const std::wstring& name) const {
    return testkit::Exists(File(name)) ? testkit::FileBytes(File(name)) : "<missing>";
  }

 private:
  testkit::TempFolder folder_{L"toolkit_test"};
};

TEST(FileRename, MovesUnderTheNewName) {
  TempFolder dir;
  dir.Write(L"Twinleaf.tmp", "copy");
  const std::wstring to = dir.File(L"plan-A3\x5206\x5272.xdw");
  CFile::Rename(dir.File(L"Twinleaf.tmp").c_str(), to.c_str());
  EXPECT_EQ(dir.Read(L"plan-A3\x5206\x5272.xdw"), "copy");
  EXPECT_EQ(dir.Read(L"Twinleaf.tmp"), "<missing>");
}

TEST(FileRename, MovesAcrossVolumes) {
  // Drive Z: is the Unix root here: another volume than the temporary folder on C:,
  // and /dev/shm another file system as well, where there is one.
  std::wstring target;
  for (const wchar_t* dir : {L"Z:\\dev\\shm", L"Z:\\tmp"}) {
    const DWORD attributes = GetFileAttributesW(dir);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      target = std::wstring(dir) + L"\\toolkit_rename_" +
               std::to_wstring(GetCurrentProcessId()) + L".xdw";
      break;
    }
  }
  if (target.empty()) GTEST_SKIP() << "no folder on another volume";
  TempFolder dir;
  dir.Write(L"Twinleaf.tmp", "copy");
  CFile::Rename(dir.File(L"Twinleaf.tmp").c_str(), target.c_str());
  EXPECT_EQ(dir.Read(L"Twinleaf.tmp"), "<missing>");
  HANDLE h = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[16];
  DWORD got = 0;
  ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  DeleteFileW(target.c_str());
  EXPECT_EQ(std::string(buf, got), "copy");
}

TEST(FileRename, FailureThrowsTheOsErrorAndKeepsBothFiles) {
  struct Case {
    const char* what;
    const wchar_t* target;
    bool targetExists;
    bool sourceExists;
    LONG error;
    int cause;
  };
  const Case cases[] = {
      {"onto an existing file", L"to.xdw", true, true, ERROR_ALREADY_EXISTS,
       CFileException::accessDenied},
      {"a missing source", L"to.xdw", false, false, ERROR_FILE_NOT_FOUND,
       CFileException::fileNotFound},
      {"into a missing folder", L"none\\to.xdw", false, true, ERROR_PATH_NOT_FOUND,
       CFileException::badPath},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    if (c.sourceExists) dir.Write(L"from.tmp", "new");
    if (c.targetExists) dir.Write(c.target, "old");
    CFileException* caught = nullptr;
    try {
      CFile::Rename(dir.File(L"from.tmp").c_str(), dir.File(c.target).c_str());
    } catch (CFileException* e) {
      caught = e;
    }
    ASSERT_NE(caught, nullptr) << c.what;
    EXPECT_EQ(caught->m_lOsError, c.error) << c.what;
    EXPECT_EQ(caught->m_cause, c.cause) << c.what;
    EXPECT_EQ(caught->GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CException)) << c.what;
    caught->Delete();
    EXPECT_EQ(dir.Read(L"from.tmp"), c.sourceExists ? "new" : "<missing>") << c.what;
    EXPECT_EQ(dir.Read(c.target), c.targetExists ? "old" : "<missing>") << c.what;
  }
}

TEST(FileRename, CaughtAsTheBaseException) {
  TempFolder dir;
  bool caught = false;
  try {
    CFile::Rename(dir.File(L"none").c_str(), dir.File(L"other").c_str());
  } catch (CException* e) {
    caught = e->GetRuntimeClass() == RUNTIME_CLASS(CFileException);
    e->Delete();
  }
  EXPECT_TRUE(caught);
}

}  // namespace

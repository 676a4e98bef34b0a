// Run-time class information, and the file rename with its exception.
#include <afxwin.h>

#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

namespace {

// Checks the class chain recorded by the DYNAMIC macros and the outcome of CFile::Rename on real
// files. Two small classes form a chain below CObject for the first test. The rename tests work in
// temporary folders: Write makes the source, Rename moves it, and Read looks at the old and new
// names afterwards, giving a marker text for a file that is absent. Failures arrive as exception
// pointers, which the catching test reads first and then releases with Delete.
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
  // Asking through a base reference shows that the lookup is virtual: it names the object's own
  // class, not the reference's.
  const CObject& asObject = derived;
  EXPECT_STREQ(asObject.GetRuntimeClass()->m_lpszClassName, "CDerivedThing");
  EXPECT_EQ(asObject.GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CBaseThing));
  EXPECT_STREQ(RUNTIME_CLASS(CBaseThing)->m_lpszClassName, "CBaseThing");
  EXPECT_EQ(RUNTIME_CLASS(CBaseThing)->m_pBaseClass, RUNTIME_CLASS(CObject));
  EXPECT_EQ(RUNTIME_CLASS(CObject)->m_pBaseClass, nullptr);
}

// A file of the test's folder, as written and as read back.
void Write(const testkit::TempFolder& dir, const std::wstring& name, const std::string& bytes) {
  ASSERT_TRUE(testkit::WriteFileBytes(dir.File(name), bytes));
}
std::string Read(const std::wstring& path) {
  // The marker keeps a missing file apart from an empty one, which reads as "".
  return testkit::Exists(path) ? testkit::FileBytes(path) : "<missing>";
}
std::string Read(const testkit::TempFolder& dir, const std::wstring& name) {
  return Read(dir.File(name));
}

TEST(FileRename, MovesUnderTheNewName) {
  testkit::TempFolder dir(L"toolkit_test");
  Write(dir, L"Twinleaf.tmp", "copy");
  const std::wstring to = dir.File(L"plan-A3\x5206\x5272.xdw");
  CFile::Rename(dir.File(L"Twinleaf.tmp").c_str(), to.c_str());
  EXPECT_EQ(Read(dir, L"plan-A3\x5206\x5272.xdw"), "copy");
  EXPECT_EQ(Read(dir, L"Twinleaf.tmp"), "<missing>");
}

TEST(FileRename, MovesAcrossVolumes) {
  // Drive Z: is the Unix root here: another volume than the temporary folder on C:,
  // and /dev/shm another file system as well, where there is one.
  std::wstring target;
  for (const wchar_t* dir : {L"Z:\\dev\\shm", L"Z:\\tmp"}) {
    const DWORD attributes = GetFileAttributesW(dir);
    // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would accept a path
    // that does not exist.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // The process id keeps test processes running at the same time from using the same target.
      target = std::wstring(dir) + L"\\toolkit_rename_" +
               std::to_wstring(GetCurrentProcessId()) + L".xdw";
      break;
    }
  }
  if (target.empty()) GTEST_SKIP() << "no folder on another volume";
  testkit::TempFolder dir(L"toolkit_test");
  Write(dir, L"Twinleaf.tmp", "copy");
  CFile::Rename(dir.File(L"Twinleaf.tmp").c_str(), target.c_str());
  EXPECT_EQ(Read(dir, L"Twinleaf.tmp"), "<missing>");
  const std::string moved = Read(target);
  // The target lies outside the temporary folder, so it is deleted by hand, once its bytes are
  // held in `moved`.
  DeleteFileW(target.c_str());
  EXPECT_EQ(moved, "copy");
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
  // With a missing source, for example, neither file is written, the error is ERROR_FILE_NOT_FOUND
  // with cause fileNotFound, and both names must still read as "<missing>".
  const Case cases[] = {
      {"onto an existing file", L"to.xdw", true, true, ERROR_ALREADY_EXISTS,
       CFileException::accessDenied},
      {"a missing source", L"to.xdw", false, false, ERROR_FILE_NOT_FOUND,
       CFileException::fileNotFound},
      {"into a missing folder", L"none\\to.xdw", false, true, ERROR_PATH_NOT_FOUND,
       CFileException::badPath},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that no case meets the files of the one before.
    testkit::TempFolder dir(L"toolkit_test");
    if (c.sourceExists) Write(dir, L"from.tmp", "new");
    if (c.targetExists) Write(dir, c.target, "old");
    CFileException* caught = nullptr;
    try {
      CFile::Rename(dir.File(L"from.tmp").c_str(), dir.File(c.target).c_str());
    } catch (CFileException* e) {
      caught = e;
    }
    // Fatal, because the lines below dereference the pointer, which stays null if nothing was
    // thrown.
    ASSERT_NE(caught, nullptr) << c.what;
    EXPECT_EQ(caught->m_lOsError, c.error) << c.what;
    EXPECT_EQ(caught->m_cause, c.cause) << c.what;
    EXPECT_EQ(caught->GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CException)) << c.what;
    // Comes after the last use of the exception's members, since Delete may free the object.
    caught->Delete();
    EXPECT_EQ(Read(dir, L"from.tmp"), c.sourceExists ? "new" : "<missing>") << c.what;
    EXPECT_EQ(Read(dir, c.target), c.targetExists ? "old" : "<missing>") << c.what;
  }
}

TEST(FileRename, CaughtAsTheBaseException) {
  testkit::TempFolder dir(L"toolkit_test");
  bool caught = false;
  try {
    CFile::Rename(dir.File(L"none").c_str(), dir.File(L"other").c_str());
  } catch (CException* e) {
    // The handler knows only the base type; comparing class records shows that the object is still
    // a CFileException.
    caught = e->GetRuntimeClass() == RUNTIME_CLASS(CFileException);
    e->Delete();
  }
  EXPECT_TRUE(caught);
}

}  // namespace

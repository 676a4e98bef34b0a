// The path rules of the work copy and the output name, case by case, under the
// Japanese and the Western system code page.
#include <gtest/gtest.h>

#include "WorkCopyPaths.h"
#include "WorkFiles.h"

namespace {

// GetACP returns the system's ANSI code page, and 932 is Shift-JIS. Every other value selects the
// Western column of the tables below, whose bytes belong to code page 1252.
bool Japanese() { return GetACP() == 932; }

// A run of n backslashes shrinks to (n + 1) / 2, rounded down: 3 leave 2, 4 leave 2, 5 leave 3.
// The start of the path is no exception, so a server prefix loses one of its two, and SourcePath
// has to put it back.
TEST(WorkCopyPaths, CollapseTakesOneBackslashOfEachPair) {
  struct Case {
    const wchar_t* path;
    const wchar_t* expected;
  } cases[] = {
      {L"", L""},
      {L"C:\\data\\plan.xdw", L"C:\\data\\plan.xdw"},
      {L"a\\\\b", L"a\\b"},
      {L"a\\\\\\b", L"a\\\\b"},
      {L"a\\\\\\\\b", L"a\\\\b"},
      {L"a\\\\\\\\\\b", L"a\\\\\\b"},
      {L"\\\\server\\share", L"\\server\\share"},
      {L"end\\\\", L"end\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CollapseBackslashes(c.path), c.expected) << "path " << testing::PrintToString(c.path);
  }
}

// The rows fit a join with two backslashes, a collapse of the whole string, and one backslash put
// back in front when the folder began with two. With `\\\docs` the collapse turns three into two
// and the restore makes three again.
TEST(WorkCopyPaths, SourcePathJoinsCollapsesAndRestores) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* fileName;
    const wchar_t* expected;
  } cases[] = {
      {L"C:\\data", L"plan.xdw", L"C:\\data\\plan.xdw"},
      {L"\\\\server\\share\\data", L"plan.xdw", L"\\\\server\\share\\data\\plan.xdw"},
      {L"\\\\server\\share\\", L"plan.xdw", L"\\\\server\\share\\\\plan.xdw"},
      // Three backslashes at the join of a drive root: the collapse leaves two.
      {L"C:\\", L"plan.xdw", L"C:\\\\plan.xdw"},
      {L"C:\\a\\\\b", L"plan.xdw", L"C:\\a\\b\\plan.xdw"},
      {L"C:\\計画\\表", L"ソ.xdw", L"C:\\計画\\表\\ソ.xdw"},
      // Only a folder that is a network path gives one.
      {L"", L"plan.xdw", L"\\plan.xdw"},
      {L"\\docs", L"plan.xdw", L"\\docs\\plan.xdw"},
      {L"\\\\\\docs", L"plan.xdw", L"\\\\\\docs\\plan.xdw"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourcePath(c.folder, c.fileName), c.expected)
        << "folder " << testing::PrintToString(c.folder);
  }
}

// A folder with one leading separator depends on the current drive of the process, so it names no
// fixed place. Forward slashes pass after a drive but do not form a server prefix.
TEST(WorkCopyPaths, OnlyFoldersWithADriveOrAServerAreUsable) {
  struct Case {
    const wchar_t* folder;
    bool usable;
  } cases[] = {
      {L"C:\\data", true},
      {L"C:\\", true},
      {L"\\\\server\\share", true},
      {L"\\\\?\\C:\\data", true},
      {L"", false},
      {L"\\docs", false},
      {L"\\", false},
      // Two separators that are not two backslashes make no share.
      {L"/\\docs", false},
      {L"\\/docs", false},
      {L"//docs", false},
      {L"/docs", false},
      {L"C:/docs", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UsableFolder(c.folder), c.usable) << "folder " << testing::PrintToString(c.folder);
  }
}

// The folder arrives with its ending backslash, the form GetTempPath returns, so the name follows
// directly. Nothing is collapsed here: a server prefix keeps both backslashes.
TEST(WorkCopyPaths, WorkCopyPathHasOneBackslashBeforeTheName) {
  struct Case {
    const wchar_t* tempFolder;
    const wchar_t* expected;
  } cases[] = {
      {L"C:\\users\\me\\Temp\\", L"C:\\users\\me\\Temp\\Twinleaf.tmp"},
      {L"C:\\", L"C:\\Twinleaf.tmp"},
      {L"\\\\server\\tmp\\", L"\\\\server\\tmp\\Twinleaf.tmp"},
      {L"\\tmp\\", L"\\tmp\\Twinleaf.tmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkCopyPath(c.tempFolder), c.expected)
        << "folder " << testing::PrintToString(c.tempFolder);
  }
}

// Each row carries the bytes for both code pages, and a run compares only the column of its own
// system. A character without any near match becomes a question mark, as both Japanese letters do
// in 1252.
TEST(WorkCopyPaths, ConversionUsesTheSystemCodePage) {
  struct Case {
    const wchar_t* wide;
    const char* cp932;
    const char* cp1252;
  } cases[] = {
      {L"C:\\data\\plan.xdw", "C:\\data\\plan.xdw", "C:\\data\\plan.xdw"},
      {L"C:\\表\\ソ.xdw", "C:\\\x95\x5C\\\x83\x5C.xdw", "C:\\?\\?.xdw"},
      // Best fit: a letter the code page lacks becomes a near one.
      {L"plané.xdw", "plane.xdw", "plan\xe9.xdw"},
      {L"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToSystemCodePage(c.wide), Japanese() ? c.cp932 : c.cp1252)
        << "wide " << testing::PrintToString(c.wide);
  }
}

// The base starts after the last slash or backslash, and the extension runs from the last dot of
// that name, dot included; a dot in a folder name does not count. The same bytes split differently
// by code page: 95 5C before `.xdw` is the whole base in 932, while in 1252 the 5C is a separator
// and the base is empty.
TEST(WorkCopyPaths, NamePartsStepOverDoubleByteCharacters) {
  struct Case {
    const char* path;
    const char* base932;
    const char* extension932;
    const char* base1252;
    const char* extension1252;
  } cases[] = {
      {"C:\\data\\plan.xdw", "plan", ".xdw", "plan", ".xdw"},
      {"C:\\data\\report.final.XDW", "report.final", ".XDW", "report.final", ".XDW"},
      {"C:\\data.v2\\plan", "plan", "", "plan", ""},
      {"C:/data/plan.xdw", "plan", ".xdw", "plan", ".xdw"},
      {"\\\\server\\share\\plan.xdw", "plan", ".xdw", "plan", ".xdw"},
      {"C:\\data\\.xdw", "", ".xdw", "", ".xdw"},
      {"plan.xdw", "plan", ".xdw", "plan", ".xdw"},
      // 表 is 95 5C in Shift-JIS: its second byte is no separator there.
      {"C:\\d\\\x95\x5C.xdw", "\x95\x5C", ".xdw", "", ".xdw"},
      // ソ (83 5C) ends a folder name and starts a file name.
      {"C:\\\x83\x5C\\\x83\x5Cx.v1.xdw", "\x83\x5Cx.v1", ".xdw", "x.v1", ".xdw"},
      // A lead byte at the very end stands alone.
      {"C:\\d\\plan.x\x95", "plan", ".x\x95", "plan", ".x\x95"},
  };
  for (const Case& c : cases) {
    const NameParts parts = SplitNameParts(c.path);
    EXPECT_EQ(parts.base, Japanese() ? c.base932 : c.base1252)
        << "path " << testing::PrintToString(c.path);
    EXPECT_EQ(parts.extension, Japanese() ? c.extension932 : c.extension1252)
        << "path " << testing::PrintToString(c.path);
  }
}

// Candidate 1 has no number, and from 2 on the number follows a hyphen. The folder gets one more
// backslash whatever it ends with, so a drive root shows two.
TEST(WorkCopyPaths, OutputCandidatesKeepTheFolderAsGiven) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* base;
    const wchar_t* extension;
    long n;
    const wchar_t* expected;
  } cases[] = {
      {L"C:\\data", L"plan", L".xdw", 1, L"C:\\data\\plan-A3分割.xdw"},
      {L"C:\\data", L"plan", L".xdw", 2, L"C:\\data\\plan-A3分割-2.xdw"},
      {L"C:\\data", L"plan", L".xdw", 999999999, L"C:\\data\\plan-A3分割-999999999.xdw"},
      {L"C:\\", L"plan", L".xdw", 1, L"C:\\\\plan-A3分割.xdw"},
      {L"\\\\server\\share", L"report.final", L".XDW", 3,
       L"\\\\server\\share\\report.final-A3分割-3.XDW"},
      {L"C:\\data", L"plan", L"", 1, L"C:\\data\\plan-A3分割"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputCandidate(c.folder, c.base, c.extension, c.n), c.expected)
        << "n " << c.n << " folder " << testing::PrintToString(c.folder);
  }
}

// The search runs to the last number below the limit and no further: when every name is
// taken there is none, and the last one tried carries 999,999,999.
TEST(WorkCopyPaths, TheSearchTakesTheFirstFreeNumberUpToTheLimit) {
  struct Case {
    const char* what;
    long firstFree;  // every number below it taken; 0: every number taken
    long expected;
  } cases[] = {
      {"the plain name free", 1, 1},
      {"the plain name and -2 taken", 3, 3},
      {"all but the last taken", kOutputCandidateLimit - 1, 999999999},
      {"every name taken", 0, 0},
  };
  for (const Case& c : cases) {
    long tried = 0;
    const long found = FirstFreeCandidate([&](long n) {
      tried = n;
      return c.firstFree == 0 || n < c.firstFree;
    });
    EXPECT_EQ(found, c.expected) << c.what;
    EXPECT_EQ(tried, c.firstFree == 0 ? 999999999 : c.firstFree) << c.what;
  }
}

// A work file whose name is held by something else takes the next: "-n" before the
// extension, in either form of a path.
TEST(WorkCopyPaths, WorkNamesNumberTheFixedName) {
  EXPECT_EQ(WorkName(std::wstring(L"C:\\t.d\\Twinleaf.tmp"), 1), L"C:\\t.d\\Twinleaf.tmp");
  EXPECT_EQ(WorkName(std::wstring(L"C:\\t.d\\Twinleaf.tmp"), 2), L"C:\\t.d\\Twinleaf-2.tmp");
  EXPECT_EQ(WorkName(std::string("C:\\\x83\x5c\\dwPageSplitWork.tmp"), 8),
            "C:\\\x83\x5c\\dwPageSplitWork-8.tmp");
}

TEST(WorkCopyPaths, LockNameIsOneObjectNameForEachFolderIdentity) {
  const std::wstring name = WorkCopyLockName(0x1234abcd, 0, 0x2a);
  EXPECT_EQ(name.rfind(L"Local\\", 0), 0u) << testing::PrintToString(name);
  // 6 is the length of the `Local\` prefix. Windows allows no further backslash in the name of a
  // kernel object.
  EXPECT_EQ(name.find(L'\\', 6), std::wstring::npos) << testing::PrintToString(name);
  EXPECT_EQ(WorkCopyLockName(0x1234abcd, 0, 0x2a), name);
  // One argument differs in each of these rows. If the name left any of them out, two folders
  // could share one lock.
  EXPECT_NE(WorkCopyLockName(0x1234abce, 0, 0x2a), name);
  EXPECT_NE(WorkCopyLockName(0x1234abcd, 1, 0x2a), name);
  EXPECT_NE(WorkCopyLockName(0x1234abcd, 0, 0x2b), name);
}

}  // namespace

// twinleaf-check.exe run as an administrator runs it, on folders of each kind the suite can
// make (the temporary folder's drive, another volume, a volume without links, a share, a
// folder the user may not write to) and with temporary folders too long for the plug-in:
// each row's verdict is the one the plug-in's own behaviour there gives, the exit code
// says whether every row holds, the console says what the report says, and every folder
// holds afterwards exactly what it held before.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Owners.h"
#include "testkit.h"

namespace {

using testkit::TempFolder;

// A row of the report as the administrator reads it.
struct ReportRow {
  std::wstring verdict, code, item, detail;
};

struct CheckRun {
  int exitCode = -1;
  std::wstring report;  // the report file's text, after its byte-order mark
  std::wstring console;
  std::vector<ReportRow> rows;
  std::wstring summary;  // the line after the rows

  // The row whose item ends with `item`, after the folder `folder` when given.
  const ReportRow* Find(const std::wstring& item, const std::wstring& folder = L"") const {
    const std::wstring wanted = folder.empty() ? item : folder + L"  " + item;
    for (const ReportRow& row : rows) {
      if (row.item == wanted) return &row;
    }
    return nullptr;
  }
};

std::wstring Utf16(const std::string& bytes, UINT codePage) {
  const int size = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                       nullptr, 0);
  std::wstring text(size, L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Runs the check with TMP and TEMP at `temp` on `folders`, and reads its report.
CheckRun RunCheck(const std::wstring& temp, const std::vector<std::wstring>& folders) {
  const TempFolder reportFolder(L"check-report");
  const std::wstring report = reportFolder.File(L"report.txt");
  std::wstring command = L"\"" + testkit::ProgramFolder() + L"\\twinleaf-check.exe\" --report \"" +
                         report + L"\"";
  for (const std::wstring& folder : folders) command += L" \"" + folder + L"\"";
  const std::string tempVariable = testkit::ToSystemCodePage(temp);
  CheckRun run;
  std::string out;
  run.exitCode = testkit::RunProcess(testkit::ToSystemCodePage(command),
                                     {"TMP=" + tempVariable, "TEMP=" + tempVariable}, &out, nullptr);
  // Redirected, the console's lines come in the console's code page, here the OEM one.
  run.console = Utf16(out, CP_OEMCP);
  const std::string bytes = testkit::FileBytes(report);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF") << "the report is UTF-8 with a byte-order mark";
  run.report = Utf16(bytes.size() >= 3 ? bytes.substr(3) : "", CP_UTF8);
  const std::vector<std::wstring> lines = Lines(run.report);
  for (std::size_t i = 3; i < lines.size(); ++i) {
    const std::wstring& line = lines[i];
    if (line.size() < 24 || line[4] != L' ') {
      run.summary = line;
      break;
    }
    ReportRow row;
    row.verdict = line.substr(6, 2);
    const std::size_t codeEnd = line.find(L' ', 12);
    row.code = line.substr(12, codeEnd - 12);
    const std::wstring rest = line.substr(24);
    const std::size_t colon = rest.find(L": ");
    row.item = rest.substr(0, colon);
    row.detail = colon == std::wstring::npos ? L"" : rest.substr(colon + 2);
    run.rows.push_back(row);
  }
  return run;
}

// The numbers of the rows that do not hold, as the summary names them.
std::wstring NotHolding(const CheckRun& run) {
  std::wstring numbers;
  for (std::size_t i = 0; i < run.rows.size(); ++i) {
    if (run.rows[i].verdict != L"OK") {
      numbers += (numbers.empty() ? L"" : L", ") + std::to_wstring(i + 1);
    }
  }
  return numbers;
}

// Every row holds exactly when the exit code is 0; otherwise the summary names them.
void ExpectExitCodeAndSummary(const CheckRun& run) {
  const std::wstring failed = NotHolding(run);
  if (failed.empty()) {
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.summary, L"すべての項目が OK です。");
  } else {
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.summary, L"OK でない項目の番号: " + failed);
  }
}

// A folder's names and bytes, to compare before and after.
std::map<std::wstring, std::string> Contents(const std::wstring& folder) {
  std::map<std::wstring, std::string> contents;
  for (const std::wstring& name : testkit::ListFolder(folder)) {
    contents[name] = testkit::FileBytes(folder + L"\\" + name);
  }
  return contents;
}

std::string Narrow(const std::wstring& text) { return testkit::ToSystemCodePage(text); }

bool StartsWith(const std::wstring& text, const std::wstring& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = L"";
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? value : L"";
}

// A folder of the test's own in a volume the test command provides (or nothing when it
// does not): made fresh, removed with what it holds at the end.
class VolumeFolder {
 public:
  explicit VolumeFolder(const wchar_t* variable) {
    const std::wstring volume = Environment(variable);
    if (volume.empty()) return;
    path_ = volume + L"\\check-" + std::to_wstring(GetCurrentProcessId());
    testkit::RemoveTree(path_);
    if (!CreateDirectoryW(path_.c_str(), nullptr)) path_.clear();
  }
  ~VolumeFolder() {
    if (!path_.empty()) testkit::RemoveTree(path_);
  }
  VolumeFolder(const VolumeFolder&) = delete;
  VolumeFolder& operator=(const VolumeFolder&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// How many handles, threads and windows one load and unload of the plug-in leaves in this
// process, counted over cycles after a first one, as the check counts them: the verdict
// its unload row must give.
bool UnloadLeavesNothing() {
  const std::wstring dll = testkit::ProgramFolder() + L"\\Twinleaf.dll";
  const auto count = [] {
    int handles = 0;
    for (ULONG_PTR value = 4; value < 0x8000; value += 4) {
      DWORD flags;
      if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++handles;
    }
    return handles + 1000 * testkit::ProcessThreadCount();
  };
  const auto cycle = [&] {
    UniqueModule plugin(LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    return static_cast<bool>(plugin);
  };
  if (!cycle()) return false;
  const int before = count();
  for (int i = 0; i < 5; ++i) cycle();
  return count() == before;
}

const wchar_t kSameVolume[] = L"同じボリューム内の移動";
const wchar_t kLinks[] = L"別のボリュームへのコピー、リンクを作れるファイル システム";
const wchar_t kNoLinks[] = L"別のボリュームへのコピー、リンクを作れないファイル システム";

struct FolderCase {
  const char* name;
  std::wstring folder;
  std::vector<std::wstring> made;  // the details the make row may give there
  bool endedMayLeaveThePartial;  // a run ended there may leave an empty partial of the output
};

}  // namespace

// One check on every kind of folder the suite has: the plug-in's rows, the temporary
// folder's, and for each folder a document made there the way the plug-in makes it, also
// ended at each step, leaving each folder as it was.
TEST(AdministratorsCheck, EachFolderGetsThePluginsVerdictAndKeepsWhatItHeld) {
  const TempFolder temp(L"check-temp");
  const TempFolder local(L"check-docs");
  VolumeFolder other(L"TWINLEAF_FULL_VOLUME");
  VolumeFolder noLinks(L"TWINLEAF_NO_LINKS_VOLUME");
  VolumeFolder share(L"TWINLEAF_SHARE");
  std::vector<FolderCase> cases = {
      {"the temporary folder's drive", local.path(), {kSameVolume}, false},
      // Under Wine every volume answers that it makes no links, and the plug-in takes its
      // answer: the copy is renamed there, with the moment below.
      {"another volume", other.path(), {kLinks, kNoLinks}, true},
      // The one moment the plug-in says it cannot cover there: ended right after the
      // partial's creation, before the system was told to remove it.
      {"a volume without links", noLinks.path(), {kNoLinks}, true},
      // Wine serves the share from a folder of the build tree's own file system.
      {"a share", share.path(), {kSameVolume, kLinks, kNoLinks}, false},
  };
  std::vector<std::wstring> folders;
  std::map<std::wstring, std::map<std::wstring, std::string>> before;
  for (const FolderCase& c : cases) {
    if (c.folder.empty()) {
      std::printf("note: no folder for %s; the test command provides it (as root)\n", c.name);
      continue;
    }
    ASSERT_TRUE(testkit::WriteFileBytes(c.folder + L"\\plan.xdw", "a user's document"));
    folders.push_back(c.folder);
    before[c.folder] = Contents(c.folder);
  }
  ASSERT_TRUE(testkit::WriteFileBytes(temp.File(L"Twinleaf.tmp"), "a work copy of a run"));
  const auto tempBefore = Contents(temp.path());

  const CheckRun run = RunCheck(temp.path() + L"\\", folders);
  ASSERT_GE(run.rows.size(), 10u) << Narrow(run.report);
  SCOPED_TRACE(Narrow(run.report));

  struct Expected {
    const wchar_t* item;
    const wchar_t* verdict;
    std::wstring detail;  // the start of the detail
  };
  const std::wstring tempPath = temp.path() + L"\\";
  const Expected expected[] = {
      {L"プラグインの読み込み", L"OK", testkit::ProgramFolder() + L"\\Twinleaf.dll"},
      {L"コマンドの登録", L"OK", L"コマンド名「A3ページの分割」、アイコン 16×16 と 32×32"},
      {L"プラグインの解放", UnloadLeavesNothing() ? L"OK" : L"NG", L"読み込みと解放を繰り返して"},
      {L"バージョン", L"OK", TWINLEAF_VERSION},
      {L"署名", L"OK", L"署名はありません"},
      {L"作業用フォルダの長さ", L"OK", tempPath + L"  "},
      {L"作業用フォルダのコードページ", L"OK", L"コードページ 932 で変わりません"},
      {L"作業用フォルダへの書き込み", L"OK", L"書き込めます"},
      {L"作業用フォルダの識別", L"OK", L"ロック名 Local\\Twinleaf.WorkCopy."},
      {L"後片付け", L"OK", L"点検で作ったファイルはすべて削除しました"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(Narrow(e.item));
    const ReportRow* row = run.Find(e.item);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->verdict, e.verdict);
    EXPECT_EQ(row->detail.substr(0, e.detail.size()), e.detail);
  }
  EXPECT_EQ(run.Find(L"署名")->code, L"0x800B0100") << "TRUST_E_NOSIGNATURE, said plainly";

  for (const FolderCase& c : cases) {
    if (c.folder.empty()) continue;
    SCOPED_TRACE(c.name);
    const ReportRow* made = run.Find(L"文書の作成", c.folder);
    const ReportRow* ended = run.Find(L"途中で終了したときの跡", c.folder);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(made->verdict, L"OK");
    EXPECT_THAT(c.made, testing::Contains(made->detail));
    if (ended->verdict != L"OK") {
      EXPECT_TRUE(c.endedMayLeaveThePartial);
      EXPECT_EQ(ended->code, L"0x20000005");
      // One file under the partial name of an output of the check's, and nothing else.
      const std::wstring left = L"番目の呼び出しの前で終了: 一部だけのファイルが残ります twinleaf-check-";
      const std::size_t at = ended->detail.find(left);
      ASSERT_NE(at, std::wstring::npos) << Narrow(ended->detail);
      const std::wstring name = ended->detail.substr(at + left.size());
      EXPECT_EQ(name.find(L", "), std::wstring::npos) << "more than one file left";
      EXPECT_NE(name.find(L"-A3分割-"), std::wstring::npos);
      EXPECT_TRUE(EndsWith(name, L".xdw.partial")) << Narrow(name);
    } else {
      EXPECT_TRUE(EndsWith(ended->detail, L" か所で終了させ、どれも何も残さないか文書全体を残しました"));
    }
    EXPECT_EQ(Contents(c.folder), before[c.folder]) << "the folder changed";
  }
  EXPECT_EQ(Contents(temp.path()), tempBefore) << "the temporary folder changed";
  ExpectExitCodeAndSummary(run);
  // The console shows what the report holds, and where the report went.
  EXPECT_EQ(run.console.substr(0, run.report.size()), run.report);
  EXPECT_TRUE(StartsWith(run.console.substr(run.report.size()), L"報告ファイル: "));
}

// A temporary folder the plug-in refuses, by its length in the system code page (bytes,
// two for each Japanese character): the length row fails with the plug-in's message, the
// rows that need the folder are not checked, and nothing is written anywhere.
TEST(AdministratorsCheck, ATemporaryFolderTooLongFailsAsThePluginRefusesIt) {
  struct Case {
    std::size_t length;  // bytes, trailing backslash included
    const wchar_t* suffix;
    bool refused;
  };
  const Case cases[] = {
      {250, L"", true},
      {241, L"作業用フォルダ", true},
      {240, L"作業用フォルダ", false},
  };
  const TempFolder docs(L"check-docs");
  ASSERT_TRUE(testkit::WriteFileBytes(docs.File(L"plan.xdw"), "a user's document"));
  const auto docsBefore = Contents(docs.path());
  for (const Case& c : cases) {
    testkit::TempFolderShape shape;
    shape.prefix = L"check-temp";
    shape.length = c.length;
    shape.suffix = c.suffix;
    const TempFolder temp(shape);
    const std::wstring tempPath = temp.path() + L"\\";
    SCOPED_TRACE(Narrow(tempPath));
    ASSERT_EQ(Narrow(tempPath).size(), c.length);
    const CheckRun run = RunCheck(tempPath, {docs.path()});
    SCOPED_TRACE(Narrow(run.report));
    const ReportRow* length = run.Find(L"作業用フォルダの長さ");
    ASSERT_NE(length, nullptr);
    const std::wstring bytes = L"  " + std::to_wstring(c.length) + L" バイト、上限 240 バイト";
    if (c.refused) {
      EXPECT_EQ(length->verdict, L"NG");
      EXPECT_EQ(length->code, L"206");
      EXPECT_EQ(length->detail, tempPath + bytes +
                                    L"。プラグインの表示: 作業用フォルダ名を取得出来ませんでした。処理を中断します。");
      for (const wchar_t* item : {L"作業用フォルダのコードページ", L"作業用フォルダへの書き込み",
                                  L"作業用フォルダの識別"}) {
        ASSERT_NE(run.Find(item), nullptr);
        EXPECT_EQ(run.Find(item)->verdict, L"--") << Narrow(item);
      }
      ASSERT_NE(run.Find(L"文書の作成", docs.path()), nullptr);
      EXPECT_EQ(run.Find(L"文書の作成", docs.path())->verdict, L"--");
      EXPECT_EQ(run.exitCode, 1);
    } else {
      EXPECT_EQ(length->verdict, L"OK");
      EXPECT_EQ(length->detail, tempPath + bytes);
      ASSERT_NE(run.Find(L"文書の作成", docs.path()), nullptr);
      EXPECT_EQ(run.Find(L"文書の作成", docs.path())->verdict, L"OK");
    }
    ExpectExitCodeAndSummary(run);
    EXPECT_THAT(temp.List(), testing::IsEmpty());
    EXPECT_EQ(Contents(docs.path()), docsBefore);
  }
}

// A folder the user may not write to: the document cannot be made there, with the move's
// message and code as the plug-in shows them; the check names the row and fails.
TEST(AdministratorsCheck, AFolderTheUserMayNotWriteToFailsWithThePluginsMessage) {
  const TempFolder temp(L"check-temp");
  const TempFolder parent(L"check-docs");
  const std::wstring folder = parent.File(L"read-only");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(testkit::WriteFileBytes(folder + L"\\plan.xdw", "a user's document"));
  if (!testkit::ReadOnlyHolds()) {
    GTEST_SKIP() << "folders closed to writing take files here (root): scripts/test.sh runs "
                    "the tests as an ordinary user";
  }
  const testkit::WriteDeniedFolder denied(folder);
  ASSERT_TRUE(denied.denied());
  const auto before = Contents(folder);
  const CheckRun run = RunCheck(temp.path() + L"\\", {folder});
  SCOPED_TRACE(Narrow(run.report));
  const ReportRow* made = run.Find(L"文書の作成", folder);
  const ReportRow* ended = run.Find(L"途中で終了したときの跡", folder);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(made->verdict, L"NG");
  EXPECT_EQ(made->code, L"5");
  EXPECT_EQ(made->detail, L"作業用フォルダから移動できません。プラグインの表示: "
                          L"作業フォルダからの移動に失敗しました。処理を中断します。(code=5)");
  EXPECT_EQ(ended->verdict, L"--");
  EXPECT_EQ(run.exitCode, 1);
  ExpectExitCodeAndSummary(run);
  EXPECT_EQ(Contents(folder), before);
  EXPECT_THAT(temp.List(), testing::IsEmpty());
}

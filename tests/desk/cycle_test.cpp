// A desk that loads the plug-in, runs the command and frees the library again, over and
// over in one process (desk.exe --cycles): after the second cycle, no further cycle may
// leave anything in the process, of any kind the desk host counts (handles by type,
// threads, windows, thread-local and fibre-local slots, heap).
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "desk_run.h"
#include "documents.h"

namespace {

using testkit::TempFolder;

constexpr int kCycles = 50;
constexpr const wchar_t* kNothingLeft = L"left by cycles 3 to 50: nothing";

struct CycleKind {
  const char* name;
  // The items of each cycle's run; none: each cycle only loads and frees the plug-in.
  std::vector<std::wstring> items;
  std::vector<std::wstring> more;
  // The document API's fault plan for the desk process (XDWAPI_FAULTS), if any.
  std::string faults;
  // What each run shows: a line that comes once per cycle, and the outputs it leaves.
  const wchar_t* eachRun;
  int outputs;
};

const CycleKind kKinds[] = {
    {"load_and_free", {}, {}, "", nullptr, 0},
    {"split", {L"plan.xdw"}, {}, "", L"split-method dialog answered: centre", kCycles},
    {"cancelled", {L"long.xdw"}, {L"--cancel-after", L"1"}, "",
     L"progress dialog: Cancel pressed after 1 moves", 0},
    // The save fails: the failure's message box, answered, ends the run.
    {"failed", {L"plan.xdw"}, {}, "XDW_SaveDocument#1-1000=0x80070005",
     L"message box [progress] エラー: plan.xdwのページ分割で失敗しました。エラーコード[0x80070005]",
     0},
};

void PrintTo(const CycleKind& kind, std::ostream* os) { *os << kind.name; }

class DeskCycles : public testing::TestWithParam<CycleKind> {};

TEST_P(DeskCycles, LoadRunAndFreeAgainAndAgainLeaveNothing) {
  const CycleKind& kind = GetParam();
  TempFolder folder;
  TempFolder temp;
  testkit::MakeDocumentThroughTool(testkit::ToSystemCodePage(folder.File(L"plan.xdw")),
                                   {"A3L@50", "A4P@50"});
  testkit::MakeDocumentThroughTool(testkit::ToSystemCodePage(folder.File(L"long.xdw")),
                                   {"A3L@50", "A3L@50", "A3L@50", "A3L@50", "A3L@50", "A3L@50"});
  std::vector<std::wstring> args = {L"--plugin", testkit::ProgramFolder() + L"\\Twinleaf.dll",
                                    L"--cycles", std::to_wstring(kCycles), L"--timeout", L"280",
                                    L"--folder", folder.path(), L"--temp", temp.path()};
  if (!kind.items.empty()) {
    args.push_back(L"--run");
    args.insert(args.end(), kind.items.begin(), kind.items.end());
  }
  args.insert(args.end(), kind.more.begin(), kind.more.end());
  std::vector<std::string> environment;
  if (!kind.faults.empty()) environment.push_back("XDWAPI_FAULTS=" + kind.faults);
  ChildProcess desk;
  ASSERT_TRUE(desk.Start(L"desk.exe", args, environment));
  const DeskRun run = desk.Finish(290000);

  EXPECT_EQ(run.exitCode, 0u) << run.Text();
  EXPECT_EQ(run.Starting(L"after cycle 2: ").size(), 1u) << run.Text();
  EXPECT_EQ(run.Starting(L"after cycle 50: ").size(), 1u) << run.Text();
  EXPECT_TRUE(run.Has(kNothingLeft)) << run.Text();
  if (kind.eachRun) {
    EXPECT_EQ(run.Count(L"result: 1"), kCycles) << run.Text();
    EXPECT_EQ(run.Count(L"F5"), kCycles) << run.Text();
    EXPECT_EQ(run.Count(kind.eachRun), kCycles) << run.Text();
  }
  EXPECT_EQ(folder.List().size(), 2u + kind.outputs) << "the documents and the outputs";
  EXPECT_TRUE(temp.List().empty()) << "work files left behind";
}

INSTANTIATE_TEST_SUITE_P(EachKind, DeskCycles, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<CycleKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

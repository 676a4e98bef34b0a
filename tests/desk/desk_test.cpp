// desk.exe as the tests and the demo drive it: refusing a plug-in that lacks an export,
// giving up on a run that never ends and, at once, on a refresh that can no longer come,
// and its command line.
#include <gtest/gtest.h>

#include "desk_run.h"
#include "testkit.h"

TEST(DeskHost, RefusesAPluginThatLacksAnExport) {
  const DeskRun run = RunDesk({L"--plugin", testkit::ProgramFolder() + L"\\partial_plugin.dll",
                               L"--folder", L".", L"--run", L"a.xdw", L"--timeout", L"20"});
  EXPECT_EQ(run.exitCode, 3u) << run.Text();
  EXPECT_TRUE(run.Has(L"missing export: _PLG_SetProfile@4")) << run.Text();
  EXPECT_EQ(run.Starting(L"missing export:").size(), 1u) << run.Text();
  EXPECT_TRUE(run.Starting(L"result:").empty()) << "the plug-in is not used\n" << run.Text();
}

TEST(DeskHost, GivesUpOnARunThatNeverEnds) {
  const DWORD start = GetTickCount();
  const DeskRun run = RunDesk({L"--plugin", testkit::ProgramFolder() + L"\\silent_plugin.dll", L"--folder",
                               L".", L"--run", L"a.xdw", L"--timeout", L"2"});
  EXPECT_EQ(run.exitCode, 2u) << run.Text();
  EXPECT_TRUE(run.Has(L"result: 1")) << run.Text();
  EXPECT_TRUE(run.Has(L"timed out after 2 s waiting for the F5 keydown")) << run.Text();
  EXPECT_LT(GetTickCount() - start, 60000u) << "the time-out is kept, with generous slack";
}

// A run whose threads have all ended without the F5 can no longer bring it: the desk
// says so and ends then, long before its time-out.
TEST(DeskHost, GivesUpOnTheRefreshOnceTheRunsThreadsHaveEnded) {
  const DeskRun run = RunDesk({L"--plugin", testkit::ProgramFolder() + L"\\silent_plugin.dll", L"--folder",
                               L".", L"--run", L"ends.xdw", L"--timeout", L"120"},
                              60000);
  EXPECT_EQ(run.exitCode, 4u) << run.Text();
  EXPECT_TRUE(run.Has(L"result: 1")) << run.Text();
  EXPECT_TRUE(run.Has(L"gave up waiting for the F5 keydown: the plug-in's threads have ended without it"))
      << run.Text();
  EXPECT_TRUE(run.Starting(L"timed out").empty()) << run.Text();
}

// Each case expects its own complaint and exit code 1; the last one ends the line where the
// option's value should stand.
TEST(DeskHost, RejectsABadCommandLine) {
  const struct {
    std::vector<std::wstring> args;
    const wchar_t* complaint;
  } cases[] = {
      {{L"--run", L"a.xdw", L"--answer", L"sideways"},
       L"desk: --answer takes centre, larger or cancel"},
      {{L"--run", L"a.xdw", L"--cancel-after", L"-3"}, L"desk: --cancel-after takes a number"},
      {{L"--bogus", L"1"}, L"desk: unknown option: --bogus"},
      {{L"--folder"}, L"desk: unknown option or missing value: --folder"},
  };
  for (const auto& c : cases) {
    const DeskRun run = RunDesk(c.args);
    EXPECT_EQ(run.exitCode, 1u) << run.Text();
    EXPECT_TRUE(run.Has(c.complaint)) << run.Text();
  }
}

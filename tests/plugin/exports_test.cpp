// Twinleaf.dll as the desk sees it: every export found by its decorated name and its
// answers, null pointers included; the command name's bytes; the two icons, which must
// come from the plug-in whichever module calls; an absent record through the real export.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstring>
#include <string>

#include "Owners.h"
#include "testkit.h"
#include "uitest.h"

namespace {

using OneArg = int(WINAPI*)(int);
using TwoArgs = int(WINAPI*)(int, int);
using Enumerate = int(WINAPI*)(char*, int, int*);
using GetIcon = HICON(WINAPI*)(int, int);
using Execute = int(WINAPI*)(const void*);

const unsigned char kCommandName[15] = {0x41, 0x33, 0x83, 0x79, 0x81, 0x5B, 0x83, 0x57,
                                        0x82, 0xCC, 0x95, 0xAA, 0x8A, 0x84, 0x00};

class PluginExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_module.reset(LoadLibraryW((testkit::ProgramFolder() + L"\\Twinleaf.dll").c_str()));
  }
  static void TearDownTestSuite() { s_module.reset(); }
  void SetUp() override { ASSERT_TRUE(s_module) << "Twinleaf.dll did not load"; }

  template <typename F>
  static F Export(const char* symbol) {
    FARPROC proc = GetProcAddress(s_module.get(), symbol);
    EXPECT_NE(proc, nullptr) << symbol;
    return reinterpret_cast<F>(reinterpret_cast<void*>(proc));
  }

  static UniqueModule s_module;
};
UniqueModule PluginExports::s_module;

// Draws `icon` over magenta and reads back the pixels, as 0xRRGGBB.
std::vector<DWORD> IconPixels(HICON icon, int size) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const UniqueDc dc(CreateCompatibleDC(nullptr));
  const UniqueGdiObject bitmap(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  const UniqueSelection selected = Select(dc.get(), bitmap.get());
  auto* pixels = static_cast<DWORD*>(bits);
  std::fill(pixels, pixels + size * size, 0xFF00FFu);
  DrawIconEx(dc.get(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
  GdiFlush();
  std::vector<DWORD> result(pixels, pixels + size * size);
  for (DWORD& p : result) p &= 0xFFFFFF;
  return result;
}

SIZE IconSize(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {0, 0};
  // The icon's bitmaps are copies, the caller's to delete.
  const UniqueGdiObject colour(info.hbmColor), mask(info.hbmMask);
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  return {bitmap.bmWidth, info.hbmColor != nullptr ? bitmap.bmHeight : bitmap.bmHeight / 2};
}

}  // namespace

TEST_F(PluginExports, ConstantAnswersWhateverTheArguments) {
  const struct {
    const char* symbol;
    int answer;
  } oneArg[] = {
      {"_PLG_CanFinalize@4", 1},     {"_PLG_CanSetProfile@4", 0},
      {"_PLG_Finalize@4", 1},        {"_PLG_Initialize@4", 1},
      {"_PLG_IsCloningCommand@4", 0}, {"_PLG_IsParallel@4", 0},
      {"_PLG_ReleaseClone@4", 0},    {"_PLG_RequireFiles@4", 1},
      {"_PLG_SetProfile@4", 0},
  };
  const int args[] = {0, 1, -1, INT_MIN, 0x12345678};
  for (const auto& c : oneArg) {
    OneArg f = Export<OneArg>(c.symbol);
    if (f == nullptr) continue;
    for (int a : args) EXPECT_EQ(f(a), c.answer) << c.symbol << "(" << a << ")";
  }
  TwoArgs clone = Export<TwoArgs>("_PLG_GetNewClone@8");
  ASSERT_NE(clone, nullptr);
  for (int a : args) EXPECT_EQ(clone(a, a), 0) << a;
}

TEST_F(PluginExports, ExecutableAnswersTheSecondArgument) {
  TwoArgs executable = Export<TwoArgs>("_PLG_Executable@8");
  ASSERT_NE(executable, nullptr);
  const struct {
    int first, second;
  } cases[] = {{5, 0}, {0, 7}, {0, 0}, {1, 1}, {-1, -1}, {7, INT_MIN}};
  for (const auto& c : cases) {
    EXPECT_EQ(executable(c.first, c.second), c.second) << c.first << ", " << c.second;
  }
}

TEST_F(PluginExports, EnumerateCommandsCopiesTheNameOnlyIntoALargeEnoughBuffer) {
  Enumerate enumerate = Export<Enumerate>("_PLG_EnumerateCommands@12");
  ASSERT_NE(enumerate, nullptr);
  const int sizes[] = {15, 16, 64, 14, 1, 0, -1, INT_MIN};
  for (int size : sizes) {
    SCOPED_TRACE(size);
    unsigned char buffer[64];
    std::memset(buffer, 0xCC, sizeof buffer);
    int required = -7;
    const int result = enumerate(reinterpret_cast<char*>(buffer), size, &required);
    EXPECT_EQ(required, 15);
    EXPECT_EQ(result, size >= 15 ? 1 : 0);
    const size_t copied = result == 1 ? 15 : 0;
    EXPECT_EQ(std::memcmp(buffer, kCommandName, copied), 0) << "the Shift-JIS name";
    for (size_t i = copied; i < sizeof buffer; ++i) {
      EXPECT_EQ(buffer[i], 0xCC) << "byte " << i << " was written";
    }
  }
}

TEST_F(PluginExports, EnumerateCommandsSurvivesNullPointers) {
  Enumerate enumerate = Export<Enumerate>("_PLG_EnumerateCommands@12");
  ASSERT_NE(enumerate, nullptr);
  char buffer[15] = {};
  EXPECT_EQ(enumerate(buffer, 15, nullptr), 1) << "no size stored, the name still copied";
  EXPECT_EQ(std::memcmp(buffer, kCommandName, 15), 0);
  int required = 0;
  EXPECT_EQ(enumerate(nullptr, 15, &required), 0) << "no buffer to copy into";
  EXPECT_EQ(required, 15);
  EXPECT_EQ(enumerate(nullptr, 0, nullptr), 0);
}

TEST_F(PluginExports, IconsComeFromThePluginAtBothSizes) {
  GetIcon getIcon = Export<GetIcon>("_PLG_GetCommandIcon@8");
  ASSERT_NE(getIcon, nullptr);
  const struct {
    int first, large, size;
  } cases[] = {{0, 1, 32}, {0, 2, 32}, {0, -1, 32}, {12345, 1, 32},
               {0, 0, 16}, {-1, 0, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ", " << c.large);
    HICON icon = getIcon(c.first, c.large);
    ASSERT_NE(icon, nullptr);
    const SIZE size = IconSize(icon);
    EXPECT_EQ(size.cx, c.size);
    EXPECT_EQ(size.cy, c.size);
    // The plug-in's picture has red letters and a see-through edge; the test
    // executable's icons under the same ids are solid green.
    const std::vector<DWORD> pixels = IconPixels(icon, c.size);
    const auto count = [&](DWORD rgb) { return std::count(pixels.begin(), pixels.end(), rgb); };
    EXPECT_EQ(count(0x00C800), 0) << "an icon of the calling module";
    EXPECT_GT(count(0xE00000), c.size) << "red A4";
    EXPECT_GT(count(0xFF00FF), 0) << "transparent pixels show the background";
    if (c.large == 0) DestroyIcon(icon);  // the small one is the caller's to destroy
  }
}

TEST_F(PluginExports, AbsentRecordShowsTheNoticeAndLeavesNothingBehind) {
  Execute execute = Export<Execute>("_PLG_ExecuteCommand@4");
  ASSERT_NE(execute, nullptr);
  // The first round warms up what the system keeps once a message box has been shown.
  uitest::ProcessCounts before;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) before = uitest::CountProcessObjects();
    // A system thread, not std::thread: that library keeps objects it makes, which
    // the count would see.
    struct Call {
      Execute execute;
      int result = -1;
      static DWORD WINAPI Run(LPVOID self) {
        auto* call = static_cast<Call*>(self);
        call->result = call->execute(nullptr);
        return 0;
      }
    } call{execute};
    UniqueHandle desk(CreateThread(nullptr, 0, Call::Run, &call, 0, nullptr));
    ASSERT_TRUE(desk);
    uitest::MessageBoxSeen seen;
    const bool answered =
        uitest::AnswerMessageBox(&seen, uitest::Awaited{"the empty-selection notice", desk.get()});
    WaitForSingleObject(desk.get(), INFINITE);
    desk.reset();
    const int result = call.result;
    ASSERT_TRUE(answered) << "no message box";
    EXPECT_EQ(seen.caption, L"通知");
    EXPECT_EQ(seen.text, L"選択範囲に文書がありません。");
    EXPECT_EQ(seen.buttons, std::vector<int>{IDOK});
    EXPECT_EQ(result, 0);
  }
  uitest::ProcessCounts after;
  EXPECT_TRUE(uitest::WaitForCounts(before, &after))
      << "no thread, window or handle may remain: " << testing::PrintToString(after)
      << " against " << testing::PrintToString(before);
}

namespace {

// A window standing in for the desk's: owner of the run's windows, and it counts the
// refresh keystrokes it receives.
int g_refreshKeys = 0;

LRESULT CALLBACK DeskProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_KEYDOWN && wp == VK_F5) ++g_refreshKeys;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

struct TestDesk {
  HWND hwnd;
  TestDesk() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DeskProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TestDesk";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, L"TestDesk", L"Test desk", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                           0, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
  }
  ~TestDesk() { DestroyWindow(hwnd); }
  TestDesk(const TestDesk&) = delete;
  TestDesk& operator=(const TestDesk&) = delete;
};

}  // namespace

// The call returns while the run goes on: the split-method dialog is answered only
// after the call is back. Cancelling it ends the run with one F5 and nothing left.
TEST_F(PluginExports, AStartedRunReturnsAtOnceAndEndsWithOneRefresh) {
  Execute execute = Export<Execute>("_PLG_ExecuteCommand@4");
  ASSERT_NE(execute, nullptr);
  TestDesk desk;
  ASSERT_NE(desk.hwnd, nullptr);
  const char* items[] = {"notes.txt", "a.xdw"};
  UINT32 record[8] = {};
  record[3] = 2;
  record[4] = static_cast<UINT32>(reinterpret_cast<UINT_PTR>(items));
  record[6] = static_cast<UINT32>(reinterpret_cast<UINT_PTR>("C:\\nowhere"));
  record[7] = static_cast<UINT32>(reinterpret_cast<UINT_PTR>(desk.hwnd));

  uitest::ProcessCounts before;
  for (int round = 0; round < 2; ++round) {  // the first round is a warm-up
    SCOPED_TRACE(round);
    before = uitest::CountProcessObjects();
    g_refreshKeys = 0;
    EXPECT_EQ(execute(record), 1);
    HWND choice = uitest::WaitForWindow(L"分割方法選択");
    ASSERT_NE(choice, nullptr) << "the run did not go on after the call returned";
    EXPECT_FALSE(IsWindowEnabled(desk.hwnd)) << "the progress dialog disables its owner";
    uitest::ClickButton(choice, IDCANCEL);
    // Once the run's threads have ended, all they posted is in the queue: an F5 that is
    // not there then never comes.
    EXPECT_TRUE(uitest::WaitUntil(
        [&] { return uitest::CountProcessObjects().threads == before.threads; }))
        << "the run's threads did not end";
    uitest::Pump(0);
    EXPECT_EQ(g_refreshKeys, 1) << "the run's F5";
    EXPECT_TRUE(IsWindowEnabled(desk.hwnd));
  }
  uitest::ProcessCounts after;
  EXPECT_TRUE(uitest::WaitForCounts(before, &after)) << "left behind: " <<
      testing::PrintToString(after) << " against " << testing::PrintToString(before);
}

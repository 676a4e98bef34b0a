// The UI test support drives a real dialog from a Japanese resource template:
// found by its caption from another thread, its check box and OK clicked, a click known
// taken once its handler waits.
#include "uitest.h"

#include "Owners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr int IDD_PROBE = 100;
constexpr int IDC_PROBE_CHECK = 101;
const wchar_t kCaption[] = L"\u78BA\u8A8D\u30C0\u30A4\u30A2\u30ED\u30B0";  // 確認ダイアログ

// Ends with 10 + check state on OK, IDCANCEL on Cancel.
INT_PTR CALLBACK ProbeProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && LOWORD(wp) == IDOK) {
    EndDialog(dlg, 10 + IsDlgButtonChecked(dlg, IDC_PROBE_CHECK));
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
    EndDialog(dlg, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

INT_PTR RunProbe() {
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROBE), nullptr,
                         ProbeProc, 0);
}

}  // namespace

TEST(UiTestSupport, FindsDialogByJapaneseCaptionAndClicksFromAnotherThread) {
  std::wstring checkText;
  bool found = false;
  std::thread user([&] {
    HWND dlg = uitest::WaitForWindow(kCaption, L"#32770");
    found = dlg != nullptr;
    if (!dlg) return;
    checkText = uitest::ControlText(dlg, IDC_PROBE_CHECK);
    uitest::ClickButton(dlg, IDC_PROBE_CHECK);
    uitest::WaitUntil([&] { return IsDlgButtonChecked(dlg, IDC_PROBE_CHECK) == BST_CHECKED; });
    uitest::ClickButton(dlg, IDOK);
  });
  const INT_PTR result = RunProbe();
  user.join();
  ASSERT_TRUE(found);
  EXPECT_EQ(checkText, L"\u5927\u304D\u3081\u306B\u5206\u5272");  // 大きめに分割
  EXPECT_EQ(result, 11);
}

// OK waits, serving sent messages, until the test lets it go: as the progress dialog's
// Cancel waits for the worker.
HANDLE g_letGo = nullptr;
std::atomic<bool> g_okWaiting{false};

INT_PTR CALLBACK WaitingOkProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && LOWORD(wp) == IDOK) {
    g_okWaiting = true;
    while (MsgWaitForMultipleObjects(1, &g_letGo, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
      MSG m;
      PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    EndDialog(dlg, IDOK);
    return TRUE;
  }
  return FALSE;
}

TEST(UiTestSupport, AClickIsTakenOnceItsHandlerWaits) {
  const UniqueHandle letGo(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(letGo);
  g_letGo = letGo.get();
  g_okWaiting = false;
  bool taken = false, waitingWhenTaken = false;
  std::thread user([&] {
    HWND dlg = uitest::WaitForWindow(kCaption, L"#32770");
    if (dlg) {
      taken = uitest::ClickAndWaitUntilTaken(dlg, IDOK);
      waitingWhenTaken = g_okWaiting;
    }
    SetEvent(g_letGo);
  });
  const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROBE),
                                         nullptr, WaitingOkProc, 0);
  user.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(waitingWhenTaken) << "reported taken before the handler had got to its wait";
  EXPECT_EQ(result, IDOK);
}

TEST(UiTestSupport, EscapePressedInTheDialogCancelsIt) {
  std::thread user([&] {
    HWND dlg = uitest::WaitForWindow(kCaption, L"#32770");
    if (dlg) uitest::PressKey(dlg, VK_ESCAPE);
  });
  const INT_PTR result = RunProbe();
  user.join();
  EXPECT_EQ(result, IDCANCEL);
}

TEST(UiTestSupport, ReadsAndAnswersAMessageBox) {
  uitest::MessageBoxSeen seen;
  bool answered = false;
  std::thread user([&] { answered = uitest::AnswerMessageBox(&seen); });
  const int result = MessageBoxW(nullptr, L"\u51E6\u7406\u306B\u5931\u6557\u3057\u307E\u3057\u305F\u3002",
                                 L"\u30A8\u30E9\u30FC", MB_OK);
  user.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(seen.caption, L"\u30A8\u30E9\u30FC");                                        // エラー
  EXPECT_EQ(seen.text, L"\u51E6\u7406\u306B\u5931\u6557\u3057\u307E\u3057\u305F\u3002");  // 処理に失敗しました。
  EXPECT_EQ(seen.buttons, std::vector<int>{IDOK});
}

DWORD WINAPI WaitForEvent(void* event) {
  return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
}

// Holds an event, a window and a thread, then lets them go; `during` gets the counts
// while they are held.
void HoldAndRelease(uitest::ProcessCounts* during) {
  const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HWND window = CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP, 0, 0, 10, 10, nullptr,
                                nullptr, nullptr, nullptr);
  const UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // A plain system thread: the C++ thread library creates lock objects on contention
  // and keeps them, which a count would see at random.
  const UniqueHandle extra(CreateThread(nullptr, 0, WaitForEvent, stop.get(), 0, nullptr));
  *during = uitest::CountProcessObjects();
  SetEvent(stop.get());
  WaitForSingleObject(extra.get(), INFINITE);
  DestroyWindow(window);
}

TEST(UiTestSupport, CountsTheProcessObjectsItHolds) {
  // The first window, event and thread of a process make the system and the thread
  // library set up objects they keep: a first round lets that happen before counting.
  uitest::ProcessCounts during;
  HoldAndRelease(&during);
  const uitest::ProcessCounts before = uitest::CountProcessObjects();
  HoldAndRelease(&during);
  EXPECT_GE(during.handles, before.handles + 3);
  EXPECT_EQ(during.threads, before.threads + 1);
  EXPECT_EQ(during.windows, before.windows + 1);
  uitest::ProcessCounts after;
  EXPECT_TRUE(uitest::WaitForCounts(before, &after)) << "before " << testing::PrintToString(before)
                                                     << ", after " << testing::PrintToString(after);
}

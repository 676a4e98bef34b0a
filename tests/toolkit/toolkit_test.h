// Helpers of the toolkit tests that run a modal dialog on the calling thread while a
// simulated user acts on it from another.
#pragma once

#include <afxwin.h>

#include "toolkit_test_ids.h"

#include "uitest.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace toolkit_test {

constexpr wchar_t kBasicCaption[] = L"Basic dialog";
constexpr wchar_t kSharedFromExecutable[] = L"Shared id, executable's template";
constexpr wchar_t kSharedFromLibrary[] = L"Shared id, library's template";

// Runs `run` (which shows a modal dialog) on this thread while `user` acts on the
// window captioned `caption` from another thread. Should the dialog still be open
// long after the user is done, the thread is sent WM_QUIT, so a fault fails the
// test instead of hanging it.
inline INT_PTR RunModalWithUser(const std::function<INT_PTR()>& run, const wchar_t* caption,
                                const std::function<void(HWND)>& user) {
  const DWORD dialogThread = GetCurrentThreadId();
  bool found = false;
  bool stuck = false;
  std::thread userThread([&] {
    HWND dialog = uitest::WaitForWindow(caption, L"#32770");
    found = dialog != nullptr;
    if (!dialog) return;
    user(dialog);
    if (!uitest::WaitForWindowGone(dialog)) {
      stuck = true;
      PostThreadMessageW(dialogThread, WM_QUIT, 0, 0);
    }
  });
  const INT_PTR result = run();
  userThread.join();
  EXPECT_TRUE(found) << "the dialog never showed";
  EXPECT_FALSE(stuck) << "the dialog did not close";
  if (stuck) {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  }
  return result;
}

inline INT_PTR RunModalWithUser(CDialog& dialog, const wchar_t* caption,
                                const std::function<void(HWND)>& user) {
  return RunModalWithUser([&] { return dialog.DoModal(); }, caption, user);
}

// Waits until the dialog's thread has handled everything posted to it before.
inline void Settle(HWND dialog) {
  DWORD_PTR ignored;
  SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, uitest::kWaitMs, &ignored);
}

}  // namespace toolkit_test

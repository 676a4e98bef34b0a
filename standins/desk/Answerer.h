// The person at the desk, for unattended runs: a thread of the desk that answers the
// plug-in's windows as a user would and reports what it saw, and that ends the desk
// with a line saying what it waited for when the run takes far too long.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <string>

#include "Owners.h"

enum class SplitAnswer { Centre, Larger, Cancel };

struct AnswerOptions {
  SplitAnswer answer = SplitAnswer::Centre;
  int cancelAfter = -1;  // press the progress dialog's Cancel after that many bar moves
  DWORD timeoutMs = 120000;
  std::wstring screenshotFolder;  // empty: no screenshots
};

// Exit status of a desk that gave up waiting.
constexpr int kTimedOutStatus = 2;
// Exit status of a desk whose run ended without its F5.
constexpr int kNoRefreshStatus = 4;

class Answerer {
 public:
  Answerer(const AnswerOptions& options, HWND deskWindow);
  // Stops the thread and waits for its end.
  ~Answerer();
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;

  DWORD ThreadId() const { return m_threadId; }
  // What the desk waits for now; named in the time-out line. A static string.
  void SetWaitingFor(const wchar_t* what) { m_waitingFor = what; }
  // Saves a screenshot of `hwnd` named after `what`, when screenshots were asked for.
  void Screenshot(HWND hwnd, const wchar_t* what);

 private:
  static DWORD WINAPI ThreadProc(LPVOID self);
  static DWORD WINAPI WatchdogProc(LPVOID self);
  void Run();
  void Scan();
  // Whether a dialog first seen at `seenAt` may be answered now.
  bool Settled(HWND window, DWORD seenAt) const;
  void AnswerSplitMethod(HWND dialog);
  void FollowProgress(HWND dialog);
  void AnswerMessageBox(HWND box);

  const AnswerOptions m_options;
  const HWND m_desk;
  std::atomic<const wchar_t*> m_waitingFor{L"the command to start"};
  std::atomic<int> m_screenshotCount{0};

  // Only the answering thread touches these.
  HWND m_splitDialog = nullptr;
  DWORD m_splitSeenAt = 0;
  bool m_splitAnswered = false;
  bool m_splitBoxClicked = false;
  bool m_splitShotAsOpened = false;
  HWND m_progressDialog = nullptr;
  int m_progressPos = 0;
  int m_progressMoves = 0;
  bool m_cancelPressed = false;
  bool m_progressShot = false;
  struct BoxSeen {
    DWORD seenAt;
    bool answered;
  };
  std::map<HWND, BoxSeen> m_boxesSeen;

  UniqueHandle m_stop;
  UniqueHandle m_thread;
  UniqueHandle m_watchdog;
  DWORD m_threadId = 0;
};

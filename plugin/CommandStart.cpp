// The entry's product actions: the command thread through the toolkit's thread start,
// and message boxes owned by the desk window.
#include "CommandEntry.h"
#include "CommandThread.h"

namespace {

bool StartCommandThread(CommandJob* job) {
  // Normal priority, default stack and security, runs at once; the thread object
  // deletes itself when the thread ends, so no handle is kept here.
  return AfxBeginThread(CommandThreadProc, job) != nullptr;
}

void ShowMessage(HWND owner, LPCWSTR text, LPCWSTR caption) {
  MessageBoxW(owner, text, caption, MB_OK);
}

}  // namespace

CommandEntryActions ProductCommandActions() {
  return {StartCommandThread, ShowMessage};
}

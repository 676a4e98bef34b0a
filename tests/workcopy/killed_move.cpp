// A run that dies during a move across volumes: the finished work copy (argument 1) is
// moved to the output (argument 2) as one across volumes, and the process is killed at
// the point that argument 3 names. What it leaves is what a desk killed there leaves.
//   setting  at the first setting made on the written file's handle
//   write    once the copy has written half of what it was about to write
//   linked   right after the output name has been given to the copy
#include <windows.h>

#include <shellapi.h>

#include <afxwin.h>

#include <cwchar>

#include "WorkFiles.h"

namespace {

[[noreturn]] void Die() {
  TerminateProcess(GetCurrentProcess(), 9);
  for (;;) Sleep(INFINITE);
}

BOOL WINAPI OtherVolume(LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_NOT_SAME_DEVICE);
  return FALSE;
}

BOOL WINAPI WriteHalfAndDie(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped) {
  WriteFile(file, bytes, size / 2, written, overlapped);
  Die();
}

BOOL WINAPI DieAtSetting(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) { Die(); }

BOOL WINAPI LinkAndDie(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES security) {
  if (CreateHardLinkW(link, existing, security)) Die();
  return FALSE;
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 4) return 1;
  const wchar_t* point = argv[3];
  MoveCalls calls;
  calls.moveFileEx = OtherVolume;
  if (std::wcscmp(point, L"setting") == 0) {
    calls.setFileInformation = DieAtSetting;
  } else if (std::wcscmp(point, L"write") == 0) {
    calls.writeFile = WriteHalfAndDie;
  } else if (std::wcscmp(point, L"linked") == 0) {
    calls.createHardLink = LinkAndDie;
  } else {
    return 1;
  }
  try {
    MoveToOutput(argv[1], argv[2], calls);
  } catch (CFileException* error) {
    error->Delete();
  }
  return 3;
}

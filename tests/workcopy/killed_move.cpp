// A run that dies during a move across volumes: the finished work copy (argument 1) is
// moved to the output (argument 2) as one across volumes, and the process is killed at
// the point that argument 3 names. What it leaves is what a desk killed there leaves.
//   setting  at the first setting made on the written file's handle
//   write    once the copy has written half of what it was about to write
//   linked   right after the output name has been given to the copy as a link
//   renamed  right after the copy has been renamed to the output name
//   cleared  right after the delete disposition of the renamed copy has been cleared
// Argument 4, "links", has the output's volume answer that it makes links, as a volume
// formatted with NTFS does on Windows; without it the volume answers for itself.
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

BOOL WINAPI SaysItMakesLinks(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD flags, LPWSTR,
                             DWORD) {
  *flags = FILE_SUPPORTS_HARD_LINKS;
  return TRUE;
}

BOOL WINAPI RenameAndDie(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  const BOOL done = SetFileInformationByHandle(file, kind, info, size);
  if (done && kind == FileRenameInfo) Die();
  return done;
}

BOOL WINAPI ClearAndDie(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  const BOOL done = SetFileInformationByHandle(file, kind, info, size);
  if (done && kind == FileDispositionInfo &&
      !static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile) {
    Die();
  }
  return done;
}

BOOL WINAPI LinkAndDie(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES security) {
  if (CreateHardLinkW(link, existing, security)) Die();
  return FALSE;
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 4 && argc != 5) return 1;
  const wchar_t* point = argv[3];
  MoveCalls calls;
  calls.moveFileEx = OtherVolume;
  if (argc == 5 && std::wcscmp(argv[4], L"links") == 0) calls.getVolumeInformation = SaysItMakesLinks;
  if (std::wcscmp(point, L"setting") == 0) {
    calls.setFileInformation = DieAtSetting;
  } else if (std::wcscmp(point, L"write") == 0) {
    calls.writeFile = WriteHalfAndDie;
  } else if (std::wcscmp(point, L"linked") == 0) {
    calls.createHardLink = LinkAndDie;
  } else if (std::wcscmp(point, L"renamed") == 0) {
    calls.setFileInformation = RenameAndDie;
  } else if (std::wcscmp(point, L"cleared") == 0) {
    calls.setFileInformation = ClearAndDie;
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

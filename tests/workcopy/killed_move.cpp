// A run that dies during a move across volumes: the move of the finished work copy
// (argument 1) to the output (argument 3) in its folder (argument 2) is taken as one
// across volumes, and the process is killed when the copy to the partial name has
// written half the file. What it leaves is what a desk killed during that copy leaves.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "WorkCopySeams.h"
#include "WorkFiles.h"

namespace {

BOOL WINAPI OtherVolume(LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_NOT_SAME_DEVICE);
  return FALSE;
}

// Copies the first half of `from` to `to` as the system's copy writes it, then dies.
void CopyHalfAndDie(LPCWSTR from, LPCWSTR to) {
  const HANDLE source = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  const HANDLE target = CreateFileW(to, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    CREATE_NEW, 0, nullptr);
  if (source == INVALID_HANDLE_VALUE || target == INVALID_HANDLE_VALUE) ExitProcess(2);
  std::string bytes(GetFileSize(source, nullptr) / 2, '\0');
  DWORD done = 0;
  ReadFile(source, &bytes[0], static_cast<DWORD>(bytes.size()), &done, nullptr);
  WriteFile(target, bytes.data(), done, &done, nullptr);
  TerminateProcess(GetCurrentProcess(), 9);
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 4) return 1;
  g_workCopySeams.moveFileEx = OtherVolume;
  g_workCopySeams.rename = CopyHalfAndDie;
  try {
    MoveToOutput(argv[1], argv[2], argv[3]);
  } catch (CFileException* error) {
    error->Delete();
  }
  return 3;
}

// A run that dies during a move across volumes: the finished work copy (argument 1) is
// moved to the output (argument 2) as one across volumes, and the process is killed
// once the copy has written half of what it was about to write. What it leaves is what
// a desk killed during that copy leaves.
#include <windows.h>

#include <shellapi.h>

#include "WorkCopySeams.h"
#include "WorkFiles.h"

namespace {

BOOL WINAPI OtherVolume(LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_NOT_SAME_DEVICE);
  return FALSE;
}

BOOL WINAPI WriteHalfAndDie(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped) {
  WriteFile(file, bytes, size / 2, written, overlapped);
  TerminateProcess(GetCurrentProcess(), 9);
  return FALSE;
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 3) return 1;
  g_workCopySeams.moveFileEx = OtherVolume;
  g_workCopySeams.writeFile = WriteHalfAndDie;
  try {
    MoveToOutput(argv[1], argv[2]);
  } catch (CFileException* error) {
    error->Delete();
  }
  return 3;
}

// Stand-in plug-ins for the desk's own behaviour: built once with an export left out
// (the desk must refuse it), and once complete with a command whose run never posts its
// F5. The run's thread ends at once when the first item is "ends.xdw" (the desk must
// give up as soon as it has ended) and never otherwise (the desk must give up after its
// time-out).
#include <windows.h>

#include <cstring>

namespace {

DWORD WINAPI RunThatNeverEnds(LPVOID) {
  Sleep(INFINITE);
  return 0;
}

DWORD WINAPI RunThatEndsWithoutRefresh(LPVOID) { return 0; }

// The first item of the desk's record (count at offset 12, items at 16).
const char* FirstItem(const void* record) {
  const auto* fields = static_cast<const UINT32*>(record);
  if (record == nullptr || fields[3] == 0) return "";
  return reinterpret_cast<const char* const*>(static_cast<UINT_PTR>(fields[4]))[0];
}

}  // namespace

extern "C" {
int WINAPI PLG_CanFinalize(int) { return 1; }
int WINAPI PLG_CanSetProfile(int) { return 0; }
int WINAPI PLG_EnumerateCommands(char*, int, int*) { return 0; }
int WINAPI PLG_Executable(int, int executable) { return executable; }
int WINAPI PLG_ExecuteCommand(const void* record) {
  const bool ends = std::strcmp(FirstItem(record), "ends.xdw") == 0;
  const HANDLE run = CreateThread(nullptr, 0, ends ? RunThatEndsWithoutRefresh : RunThatNeverEnds,
                                  nullptr, 0, nullptr);
  if (run == nullptr) return 0;
  CloseHandle(run);
  return 1;  // and no F5 ever comes
}
int WINAPI PLG_Finalize(int) { return 1; }
HICON WINAPI PLG_GetCommandIcon(int, int) { return nullptr; }
int WINAPI PLG_GetNewClone(int, int) { return 0; }
int WINAPI PLG_Initialize(int) { return 1; }
int WINAPI PLG_IsCloningCommand(int) { return 0; }
int WINAPI PLG_IsParallel(int) { return 0; }
int WINAPI PLG_ReleaseClone(int) { return 0; }
int WINAPI PLG_RequireFiles(int) { return 1; }
int WINAPI PLG_SetProfile(int) { return 0; }
}

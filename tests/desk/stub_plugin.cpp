// Stand-in plug-ins for the desk's own behaviour: built once with an export left out
// (the desk must refuse it), and once complete with a command that starts but never
// ends (the desk must give up after its time-out).
#include <windows.h>

extern "C" {
int WINAPI PLG_CanFinalize(int) { return 1; }
int WINAPI PLG_CanSetProfile(int) { return 0; }
int WINAPI PLG_EnumerateCommands(char*, int, int*) { return 0; }
int WINAPI PLG_Executable(int, int executable) { return executable; }
int WINAPI PLG_ExecuteCommand(const void*) { return 1; }  // and no F5 ever comes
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

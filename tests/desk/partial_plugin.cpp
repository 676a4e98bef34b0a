// A plug-in that lacks one of the fourteen exports, for the desk's refusal to use it.
#include <windows.h>

extern "C" {
int WINAPI PLG_CanFinalize(int) { return 1; }
int WINAPI PLG_CanSetProfile(int) { return 0; }
int WINAPI PLG_EnumerateCommands(char*, int, int*) { return 0; }
int WINAPI PLG_Executable(int, int executable) { return executable; }
int WINAPI PLG_ExecuteCommand(const void*) { return 0; }
int WINAPI PLG_Finalize(int) { return 1; }
HICON WINAPI PLG_GetCommandIcon(int, int) { return nullptr; }
int WINAPI PLG_GetNewClone(int, int) { return 0; }
int WINAPI PLG_Initialize(int) { return 1; }
int WINAPI PLG_IsCloningCommand(int) { return 0; }
int WINAPI PLG_IsParallel(int) { return 0; }
int WINAPI PLG_ReleaseClone(int) { return 0; }
int WINAPI PLG_RequireFiles(int) { return 1; }
}

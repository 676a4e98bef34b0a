// The fourteen functions the desk calls, and nothing else. Each is thin: the work is in
// the command registration and the command entry, and no exception leaves an export.
#include <afxwin.h>

#include "CommandEntry.h"
#include "CommandRegistration.h"

extern "C" {

int WINAPI PLG_CanFinalize(int) { return 1; }
int WINAPI PLG_CanSetProfile(int) { return 0; }

int WINAPI PLG_EnumerateCommands(char* buffer, int bufferSize, int* requiredSize) {
  return EnumerateCommandName(buffer, bufferSize, requiredSize);
}

// Whether the command can run is the desk's to say; the plug-in adds no test.
int WINAPI PLG_Executable(int, int executable) { return executable; }

int WINAPI PLG_ExecuteCommand(const CommandParameters* record) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return ExecuteCommandEntry(record, ProductCommandActions());
}

int WINAPI PLG_Finalize(int) { return 1; }

HICON WINAPI PLG_GetCommandIcon(int, int large) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return LoadCommandIcon(AfxGetInstanceHandle(), large);
}

int WINAPI PLG_GetNewClone(int, int) { return 0; }
int WINAPI PLG_Initialize(int) { return 1; }
int WINAPI PLG_IsCloningCommand(int) { return 0; }
int WINAPI PLG_IsParallel(int) { return 0; }
int WINAPI PLG_ReleaseClone(int) { return 0; }
int WINAPI PLG_RequireFiles(int) { return 1; }
int WINAPI PLG_SetProfile(int) { return 0; }

}  // extern "C"

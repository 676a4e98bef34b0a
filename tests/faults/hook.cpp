// The hook library a host loads beside the plug-in: handed the plug-in's module, it
// puts the fault plan on the module's imports.
#include <windows.h>

#include "import_faults.h"

extern "C" int WINAPI HookModule(HMODULE module) { return importfaults::Install(module); }

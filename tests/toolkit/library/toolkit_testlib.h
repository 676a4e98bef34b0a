// A library linked with its own copy of the toolkit layer, as the plug-in is: its
// exports report the module state they run in and show a dialog from its own template.
#pragma once

#include <windows.h>

#ifdef TOOLKIT_TESTLIB_BUILD
#define TOOLKIT_TESTLIB_API extern "C" __declspec(dllexport)
#else
#define TOOLKIT_TESTLIB_API extern "C" __declspec(dllimport)
#endif

struct ModuleProbe {
  HINSTANCE resource;
  HINSTANCE instance;
  BOOL libraryContextActive;  // the library's own activation context is the active one
  BOOL libraryHasContext;     // its manifest gave it an activation context
};

// What the library's layer sees, inside its module-state guard or without one.
TOOLKIT_TESTLIB_API void ProbeModuleState(BOOL guarded, ModuleProbe* probe);

// Leaves a guard by an exception; TRUE when the caller's state and activation
// context are back afterwards.
TOOLKIT_TESTLIB_API BOOL GuardRestoredAfterThrow();

// Inside the guard, starts a thread (through the library's layer) that shows the
// dialog IDD_SHARED modally and ends with its result. Returns a handle to that
// thread, which the caller closes; null when the thread could not be started.
TOOLKIT_TESTLIB_API HANDLE StartSharedDialogThread();

// The command as the desk lists it: its name and its two icons.
#pragma once

#include <windows.h>

// "A3ページの分割" in Shift-JIS, terminating zero included. Fixed bytes, not converted
// at run time, so the desk gets the same name whatever the machine's code page.
constexpr int kCommandNameSize = 15;
extern const char kCommandName[kCommandNameSize];

// Stores the name's size through `requiredSize`, then copies the name into `buffer`
// when it holds at least that many bytes. Returns 1 when the name was copied, else 0.
// A null `requiredSize` stores nothing; a null `buffer` receives nothing (result 0).
int EnumerateCommandName(char* buffer, int bufferSize, int* requiredSize);

// Loads the large icon at the system's icon size (nonzero `large`) or the small one at
// exactly 16 x 16 from `module`; null when it cannot be loaded. The caller owns nothing.
HICON LoadCommandIcon(HINSTANCE module, int large);

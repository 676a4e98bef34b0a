// Removal of the run's own work files (the work copy, the work image), whatever
// attributes a copy or an earlier run left on them.
#pragma once

#include <windows.h>

// Clears the read-only bit of `path` (a file in the system code page) and deletes it;
// a read-only file could otherwise not be deleted. True when the file is gone.
bool DeleteWorkFile(const char* path);

// Clears every attribute of a work file left by an earlier run, so that the copy step can
// overwrite it: a read-only or hidden destination makes the copy refuse.
void ClearLeftoverAttributes(const char* path);

// The run's own work files: removal of the work copy and the work image, whatever
// attributes a copy or an earlier run left on them, and the move of the finished work
// copy to its output name.
#pragma once

#include <windows.h>

#include <string>

// Deletes `path` (a file in the system code page), clearing its read-only bit first
// where it can be read; a read-only file could otherwise not be deleted. True when
// the file is gone.
bool DeleteWorkFile(const char* path);

// Clears every attribute of a work file left by an earlier run, so that the copy step can
// overwrite it: a read-only or hidden destination makes the copy refuse.
void ClearLeftoverAttributes(const char* path);

// Moves the finished work copy to `outputPath` without replacing a file there. Within
// one volume this is one rename, atomic. Where the system answers that the two lie on
// different volumes, the work copy is copied into a file created under the output name
// that the system deletes when its handle closes, unless the copy has become whole and
// flushed: a run that ends at any moment leaves either nothing there or the whole
// document. The work copy itself stays for its owner to delete. Throws the toolkit's
// CFileException with the code of the step that failed, having left nothing.
void MoveToOutput(const std::wstring& workCopyPath, const std::wstring& outputPath);

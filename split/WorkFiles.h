// The run's own work files: removal of the work copy and the work image, whatever
// attributes a copy or an earlier run left on them, and the move of the finished work
// copy to its output name.
#pragma once

#include <windows.h>

#include <string>

// Clears the read-only bit of `path` (a file in the system code page) and deletes it;
// a read-only file could otherwise not be deleted. True when the file is gone.
bool DeleteWorkFile(const char* path);

// Clears every attribute of a work file left by an earlier run, so that the copy step can
// overwrite it: a read-only or hidden destination makes the copy refuse.
void ClearLeftoverAttributes(const char* path);

// Moves the finished work copy to `outputPath` in `folder` without replacing a file
// there. Within one volume this is one rename, atomic. Where the system answers that
// the two lie on different volumes, the work copy is copied to a partial name in
// `folder` and renamed from there, so the output name only ever holds a whole
// document; a partial that does not become the output is removed. Where even the
// partial path would pass MAX_PATH, the move copies straight to the output name.
// Partials that runs now ended left in `folder` are removed first. Throws the toolkit's
// CFileException of the step that failed.
void MoveToOutput(const std::wstring& workCopyPath, const std::wstring& folder,
                  const std::wstring& outputPath);

// Removes from `folder` the partials no run can still own: files named as PartialName
// gives that open for deletion without sharing (no copy, here or on another computer,
// has them open) and were last written more than kStalePartialAge ago. Nothing else in
// the folder is touched.
void RemoveStalePartials(const std::wstring& folder);
constexpr ULONGLONG kStalePartialAge = 10ull * 60 * 10000000;  // ten minutes, in 100 ns

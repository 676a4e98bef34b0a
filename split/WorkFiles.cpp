// Removal of the run's own work files.
#include "WorkFiles.h"

bool DeleteWorkFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesA(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  return DeleteFileA(path) != FALSE;
}

void ClearLeftoverAttributes(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  }
}

// Positioned file I/O helpers that report failures as the API's error codes; the
// owners of the Win32 objects the stand-in holds come from the one owners header.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "Owners.h"

namespace xdw {

// Error code of a failed Win32 call: HRESULT_FROM_WIN32, always negative.
inline int Win32Error(DWORD error) {
  if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
  return static_cast<int>(HRESULT_FROM_WIN32(error));
}
inline int LastError() { return Win32Error(GetLastError()); }

// Opens `path` for writing as an empty file, replacing one of that name as CREATE_ALWAYS
// does. A free name is taken with CREATE_NEW: under Wine CREATE_ALWAYS truncates even a
// new file, and ext4 writes a file truncated to nothing out to disk as soon as it is
// closed, which makes a large work file slow to close and to delete.
inline HANDLE CreateEmptyFile(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
  return CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads exactly `size` bytes at `offset`; *got tells how many came when the file ended.
inline int ReadAt(HANDLE file, uint64_t offset, void* data, size_t size, size_t* got) {
  auto* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    const uint64_t pos = offset + done;
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 24));
    DWORD n = 0;
    if (!ReadFile(file, p + done, want, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastError();
    }
    if (n == 0) break;
    done += n;
  }
  if (got) *got = done;
  return 0;
}

inline int WriteAt(HANDLE file, uint64_t offset, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    const uint64_t pos = offset + done;
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 24));
    DWORD n = 0;
    if (!WriteFile(file, p + done, want, &n, &at)) return LastError();
    if (n == 0) return Win32Error(ERROR_WRITE_FAULT);
    done += n;
  }
  return 0;
}

inline int FileSize(HANDLE file, uint64_t* size) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s)) return LastError();
  *size = static_cast<uint64_t>(s.QuadPart);
  return 0;
}

inline int Truncate(HANDLE file, uint64_t size) {
  LARGE_INTEGER s;
  s.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(file, s, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return LastError();
  return 0;
}

}  // namespace xdw

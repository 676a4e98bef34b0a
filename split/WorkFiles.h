// The run's own work files: their names, their removal, whatever attributes a copy or an
// earlier run left on them, their owner, and the move of the finished work copy to its
// output name.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "Owners.h"

// A work file's fixed name may be held by something that is not this run's: a symbolic or
// hard link to a file of the user's, a folder. That is left as it is, and the work file
// takes the next of these names instead: the name itself, then "-2" … "-kWorkNameCount"
// before its extension.
constexpr int kWorkNameCount = 8;

// Name `n` (1 to kWorkNameCount) of the work file whose first name ends `path`: the path
// itself for 1, otherwise the path with "-n" before the name's extension.
template <class Text>
Text WorkName(const Text& path, int n) {
  if (n <= 1) return path;
  const typename Text::size_type dot = path.rfind(static_cast<typename Text::value_type>('.'));
  Text suffix(1, static_cast<typename Text::value_type>('-'));
  for (char digit : std::to_string(n)) suffix += static_cast<typename Text::value_type>(digit);
  return dot == Text::npos ? path + suffix : path.substr(0, dot) + suffix + path.substr(dot);
}

// Deletes `path` (a file in the system code page) when it is a work file: a file held by
// that name alone, not a link of either kind nor a folder, whose read-only or hidden bit is
// cleared first through its own handle. Anything else under the name is left untouched,
// and so is every file behind it. True when no file is left under the name.
bool DeleteWorkFile(const char* path);

// A work file of the run (the work copy, the work image), by its path in the system code
// page: deleted when the owner lets go, read-only or not.
struct WorkFileTraits {
  using Value = std::string;
  static std::string Empty() { return std::string(); }
  static bool IsEmpty(const std::string& path) { return path.empty(); }
  static void Free(const std::string& path) { DeleteWorkFile(path.c_str()); }
};
using UniqueWorkFile = Unique<WorkFileTraits>;

// The system calls of the move that a test replaces to reach what this machine's volumes do
// not do (another volume, a volume that answers that it makes links, a failed write). A
// replacement is any callable, so it keeps what it records with it; where none is given the
// move makes the real call itself, so the fault plan's hook sees the move's own functions
// make it.
struct MoveCalls {
  // The first step, a rename that never copies (flags 0): MoveFileExW.
  std::function<BOOL(LPCWSTR from, LPCWSTR to, DWORD flags)> moveFileEx;
  // Whether the output's volume makes links, asked of its folder before the copy across
  // volumes: GetVolumeInformationByHandleW.
  std::function<BOOL(HANDLE file, LPWSTR name, DWORD nameSize, LPDWORD serial,
                     LPDWORD maxComponent, LPDWORD flags, LPWSTR fileSystem,
                     DWORD fileSystemSize)>
      getVolumeInformation;
  // The copy across volumes: the writes of the output (WriteFile), and the settings on its
  // handle (SetFileInformationByHandle: the delete disposition, the attributes and time,
  // the rename).
  std::function<BOOL(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                     LPOVERLAPPED overlapped)>
      writeFile;
  std::function<BOOL(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)>
      setFileInformation;
  // The output name given to the finished copy: CreateHardLinkW.
  std::function<BOOL(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES security)>
      createHardLink;
};

// Appended to the output path for the name the copy across volumes is written under.
constexpr const wchar_t kPartialSuffix[] = L".partial";

// Moves the finished work copy to `outputPath` without replacing anything there. Within
// one volume this is one rename, atomic. Where the system answers that the two lie on
// different volumes, the work copy is copied, once, into a file beside the output under the
// partial name that the system deletes when its handle closes, and the output name appears
// only once the copy is whole and flushed: as a second link where the volume says it makes
// links, by a rename of the file through its handle where it does not. A run that ends at
// any moment leaves nothing there or the whole document, but for one moment where the
// volume makes no links: a run ended between the partial's creation and the next call
// leaves it empty. The work copy itself stays for its owner to delete. A name taken since
// the search fails with ERROR_ALREADY_EXISTS on every path; every failure throws the
// toolkit's CFileException with the code of the step that failed, having left nothing.
void MoveToOutput(const std::wstring& workCopyPath, const std::wstring& outputPath,
                  const MoveCalls& calls);

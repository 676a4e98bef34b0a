// The temporary folder as a run takes it: the system's folder, the work paths made from
// it within their limits and unchanged in the system code page, and the name of the lock
// made from its identity. The document work and the administrator's check both take it
// here, so the check's verdict is the run's.
#pragma once

#include <windows.h>

#include <string>

// The temporary folder and the work paths in it, wide and in the system code page.
struct WorkFolder {
  std::wstring folder;  // as the system gives it, ending in a backslash
  std::string narrowFolder;
  std::wstring workCopyPath;
  std::string narrowWorkCopyPath;
  char workImagePath[MAX_PATH] = "";
};

// Why a temporary folder is refused, in the order a run looks.
enum class WorkFolderFault {
  kNone,
  kNotTaken,      // the system gives none, or one of MAX_PATH characters or more
  kTooLong,       // the work copy's or the work image's path passes MAX_PATH in either form
  kNotConverted,  // a path does not come back unchanged from the system code page
};

// Takes the temporary folder (GetTempPathW, wide, so that no code page stands between the
// folder and its name) and forms the work paths in it, made narrow by `toSystemCodePage`.
// Makes no file call.
WorkFolderFault TakeWorkFolder(std::string (*toSystemCodePage)(const std::wstring&),
                               WorkFolder* taken);

// The narrow form names the same file only when it converts back unchanged: a best-fit
// replacement could otherwise turn a name the code page lacks into the name of another
// file, or a full-width backslash into a real one.
bool SameInSystemCodePage(const std::string& narrow, const std::wstring& wide);

// The work-copy lock's name from the folder itself rather than its spelling: a short
// name, a long name and another drive letter for the same folder all give one name.
// Empty when the folder cannot be opened or read, or is no folder.
std::wstring LockNameOfFolder(const wchar_t* folder);

// Path building of the work copy and the output document: backslash collapse and
// restore, the conversion to the system code page, the name-part split and the
// output-name candidates. Small pure functions, so each rule can be checked alone.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// Work-copy file name in the user's temporary folder; the same for every document (the
// next work name of WorkFiles.h where something else holds it).
constexpr const wchar_t kWorkCopyName[] = L"Twinleaf.tmp";

// The work image file, one fixed name in the temporary folder for every page and run
// (likewise the next work name where something else holds it); the work-copy lock keeps
// two runs in one folder apart.
constexpr const char kWorkImageName[] = "dwPageSplitWork.tmp";

// The longest temporary folder (ending in its backslash) for which
// "<folder>dwPageSplitWork.tmp" still fits in MAX_PATH with its terminator.
constexpr std::size_t kMaxTempFolderLength = MAX_PATH - 1 - (sizeof(kWorkImageName) - 1);

// Output-name candidates are numbered from 1 (the plain name) up to below this.
constexpr long kOutputCandidateLimit = 1000000000L;

// The first candidate number from 1 up to below kOutputCandidateLimit for which
// `taken(n)` is false; 0 when every one is taken.
template <class Taken>
long FirstFreeCandidate(Taken taken) {
  for (long n = 1; n < kOutputCandidateLimit; ++n) {
    if (!taken(n)) return n;
  }
  return 0;
}

// Replaces each pair of adjacent backslashes by one, scanning left to right in one
// pass; the backslash that results is not paired again (3 or 4 become 2, 5 become 3).
std::wstring CollapseBackslashes(const std::wstring& path);

// Puts back the second leading backslash that the collapse took from `collapsed`, when
// `folder`, the folder it was joined from, begins with two: a network path stays one,
// and no other path becomes one.
std::wstring RestoreLeadingBackslash(const std::wstring& collapsed, const std::wstring& folder);

// True for a folder that documents can be looked for in: not empty (the desk gave none,
// or it did not convert), and not rooted without a drive, which would name a folder on
// whatever drive is current, or after the doubled join a server named after the folder.
// A folder that begins with a separator of either kind counts only when it begins with
// two backslashes, as a share does: "/\docs", "\/docs" and "//docs" are refused as
// "\docs" is.
bool UsableFolder(const std::wstring& folder);

// The source document's path: folder, two backslashes, file name; collapsed, then
// restored. The doubled join is right whether or not the folder ends in a backslash.
std::wstring SourcePath(const std::wstring& folder, const std::wstring& fileName);

// The work copy's path from the temporary folder (which ends in a backslash): joined
// with one more, collapsed, and restored so a folder on a network share stays one.
std::wstring WorkCopyPath(const std::wstring& tempFolder);

// The path of the file `name` in the temporary folder, formed as the work copy's is.
std::wstring WorkFilePath(const std::wstring& tempFolder, const std::wstring& name);

// Forms the work image's path in `tempFolder` (narrow, in the system code page) into
// `path`, with one backslash between folder and name: a folder given as "\\?\..." is
// taken as written, and a doubled backslash there would not name the file. False, with
// `path` empty, when it does not fit.
bool FormWorkImagePath(const char* tempFolder, char (&path)[MAX_PATH]);

// Wide to narrow in the system code page (CP_ACP, no flags, no default character),
// asking for the size first. Characters the code page lacks become its best-fit or
// default character. Empty when the conversion fails.
std::string ToSystemCodePage(const std::wstring& wide);

// Narrow text in the system code page (CP_ACP) back to wide: the inverse of
// ToSystemCodePage for text the system made, such as a path from a narrow file call.
// Empty when the conversion fails.
std::wstring FromSystemCodePage(const std::string& narrow);

// Base name and extension of a narrow path in the system code page. The directory
// part ends at the last backslash or slash, the extension runs from the last dot after
// it (dot included; empty without one). Double-byte characters are stepped over whole,
// so a second byte equal to a backslash, slash or dot does not count as one.
struct NameParts {
  std::string base;
  std::string extension;
};
NameParts SplitNameParts(const std::string& narrowPath);

// Output candidate `n` (1 for the plain name): folder as given, one backslash, base
// name, the suffix, "-n" from 2 on, the extension.
std::wstring OutputCandidate(const std::wstring& folder, const std::wstring& base,
                             const std::wstring& extension, long n);

// Name of the lock that keeps two runs from sharing one temporary folder at the same
// time: made from the folder's identity (its volume's serial number and its file index),
// so every spelling of the folder (short or long names, another drive letter) gives the
// same name.
std::wstring WorkCopyLockName(DWORD volumeSerial, DWORD fileIndexHigh, DWORD fileIndexLow);

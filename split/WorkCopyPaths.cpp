// Path building of the work copy and the output document.
#include "WorkCopyPaths.h"

#include <cstdio>
#include <vector>

#include "Texts.h"

std::wstring CollapseBackslashes(const std::wstring& path) {
  std::wstring out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    out += path[i];
    // Steps over the second backslash of a pair, so the one after it starts a new pair: "C:\docs"
    // joined to "a.doc" with two backslashes comes out with one.
    if (path[i] == L'\\' && i + 1 < path.size() && path[i + 1] == L'\\') ++i;
  }
  return out;
}

namespace {

bool BeginsWithTwoBackslashes(const std::wstring& path) {
  return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

}  // namespace

std::wstring RestoreLeadingBackslash(const std::wstring& collapsed, const std::wstring& folder) {
  // The collapse turns the start of "\\srv\docs" into "\srv\docs"; one backslash in front makes it
  // a share again.
  return BeginsWithTwoBackslashes(folder) ? L'\\' + collapsed : collapsed;
}

bool UsableFolder(const std::wstring& folder) {
  if (folder.empty()) return false;
  return (folder[0] != L'\\' && folder[0] != L'/') || BeginsWithTwoBackslashes(folder);
}

std::wstring SourcePath(const std::wstring& folder, const std::wstring& fileName) {
  return RestoreLeadingBackslash(CollapseBackslashes(folder + L"\\\\" + fileName), folder);
}

std::wstring WorkCopyPath(const std::wstring& tempFolder) {
  return WorkFilePath(tempFolder, kWorkCopyName);
}

std::wstring WorkFilePath(const std::wstring& tempFolder, const std::wstring& name) {
  return RestoreLeadingBackslash(CollapseBackslashes(tempFolder + L'\\' + name), tempFolder);
}

namespace {

// True when the last character is a backslash; a double-byte character whose second
// byte equals one is stepped over whole.
bool EndsWithBackslash(const char* text) {
  bool last = false;
  for (const char* c = text; *c != '\0'; ++c) {
    last = *c == '\\';
    // The trail byte is skipped and `last` cleared, since that byte may have the backslash's
    // value. The test of c[1] keeps a lone lead byte at the end from carrying the loop past the
    // terminator.
    if (IsDBCSLeadByte(static_cast<BYTE>(*c)) && c[1] != '\0') {
      ++c;
      last = false;
    }
  }
  return last;
}

}  // namespace

bool FormWorkImagePath(const char* tempFolder, char (&path)[MAX_PATH]) {
  const char* separator = EndsWithBackslash(tempFolder) ? "" : "\\";
  const int length = std::snprintf(path, MAX_PATH, "%s%s%s", tempFolder, separator, kWorkImageName);
  // snprintf returns the length the whole path needs without its terminator, so 259 characters fit
  // and 260 do not. A cut path would name a different file, so it is emptied.
  if (length < 0 || length >= MAX_PATH) {
    path[0] = '\0';
    return false;
  }
  return true;
}

std::string ToSystemCodePage(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // The length -1 counts the terminator, so empty text gives size 1 and 0 can only mean failure.
  if (size <= 0) return std::string();
  std::vector<char> buffer(size);
  if (WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, buffer.data(), size, nullptr, nullptr) !=
      size) {
    return std::string();
  }
  return std::string(buffer.data());
}

std::wstring FromSystemCodePage(const std::string& narrow) {
  const int size = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
  // A failure looks like converted empty text; SplitDocumentFile tells them apart by checking
  // whether the narrow part was empty too.
  if (size <= 0) return std::wstring();
  std::vector<wchar_t> buffer(size);
  if (MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, buffer.data(), size) != size) {
    return std::wstring();
  }
  return std::wstring(buffer.data());
}

NameParts SplitNameParts(const std::string& narrowPath) {
  std::size_t nameStart = 0;
  std::size_t dot = std::string::npos;
  for (std::size_t i = 0; i < narrowPath.size(); ++i) {
    const char c = narrowPath[i];
    if (IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < narrowPath.size()) {
      ++i;
    } else if (c == '\\' || c == '/') {
      nameStart = i + 1;
      // A dot seen so far belonged to a folder: "C:\v1.2\plan" has the base "plan" and no
      // extension.
      dot = std::string::npos;
    } else if (c == '.') {
      // Later dots replace earlier ones, so "a.b.doc" splits into "a.b" and ".doc".
      dot = i;
    }
  }
  if (dot == std::string::npos) return {narrowPath.substr(nameStart), std::string()};
  return {narrowPath.substr(nameStart, dot - nameStart), narrowPath.substr(dot)};
}

std::wstring OutputCandidate(const std::wstring& folder, const std::wstring& base,
                             const std::wstring& extension, long n) {
  std::wstring candidate = folder + L'\\' + base + texts::kOutputSuffix;
  // Candidate 1 carries no number; candidate 2 puts "-2" between the suffix and the extension.
  if (n >= 2) candidate += L'-' + std::to_wstring(n);
  return candidate + extension;
}

std::wstring WorkCopyLockName(DWORD volumeSerial, DWORD fileIndexHigh, DWORD fileIndexLow) {
  wchar_t name[64];
  // Zero-padded fields keep different identities from running together into one name. The result
  // is 49 characters, within the buffer. "Local\" limits the lock to runs in the same logon
  // session.
  wsprintfW(name, L"Local\\Twinleaf.WorkCopy.%08lx.%08lx%08lx",
            static_cast<unsigned long>(volumeSerial), static_cast<unsigned long>(fileIndexHigh),
            static_cast<unsigned long>(fileIndexLow));
  return name;
}

// Path building of the work copy and the output document.
#include "WorkCopyPaths.h"

#include <cstdint>
#include <vector>

std::wstring CollapseBackslashes(const std::wstring& path) {
  std::wstring out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    out += path[i];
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
  return BeginsWithTwoBackslashes(folder) ? L'\\' + collapsed : collapsed;
}

bool UsableFolder(const std::wstring& folder) {
  return !folder.empty() && (folder[0] != L'\\' || BeginsWithTwoBackslashes(folder));
}

std::wstring SourcePath(const std::wstring& folder, const std::wstring& fileName) {
  return RestoreLeadingBackslash(CollapseBackslashes(folder + L"\\\\" + fileName), folder);
}

std::wstring WorkCopyPath(const std::wstring& tempFolder) {
  return RestoreLeadingBackslash(CollapseBackslashes(tempFolder + L'\\' + kWorkCopyName),
                                 tempFolder);
}

std::string ToSystemCodePage(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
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
      dot = std::string::npos;
    } else if (c == '.') {
      dot = i;
    }
  }
  if (dot == std::string::npos) return {narrowPath.substr(nameStart), std::string()};
  return {narrowPath.substr(nameStart, dot - nameStart), narrowPath.substr(dot)};
}

std::wstring OutputCandidate(const std::wstring& folder, const std::wstring& base,
                             const std::wstring& extension, long n) {
  std::wstring candidate = folder + L'\\' + base + kOutputSuffix;
  if (n >= 2) candidate += L'-' + std::to_wstring(n);
  return candidate + extension;
}

namespace {

constexpr wchar_t kPartialPrefix[] = L"~tl";
constexpr wchar_t kPartialExtension[] = L".tmp";
constexpr std::size_t kPartialDigits = 5;

bool IsLowerHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

}  // namespace

std::wstring PartialName(unsigned serial) {
  wchar_t name[kPartialNameLength + 1];
  wsprintfW(name, L"%s%05x%s", kPartialPrefix, serial & 0xfffffu, kPartialExtension);
  return name;
}

bool IsPartialName(const std::wstring& name) {
  const std::size_t prefixLength = std::char_traits<wchar_t>::length(kPartialPrefix);
  if (name.size() != kPartialNameLength || name.compare(0, prefixLength, kPartialPrefix) != 0 ||
      name.compare(prefixLength + kPartialDigits, std::wstring::npos, kPartialExtension) != 0) {
    return false;
  }
  for (std::size_t i = prefixLength; i < prefixLength + kPartialDigits; ++i) {
    if (!IsLowerHexDigit(name[i])) return false;
  }
  return true;
}

std::wstring WorkCopyLockName(const std::wstring& workCopyPath) {
  // Object names may not hold backslashes and are limited in length, so the path
  // goes in as a hash of its upper-case form (file names ignore letter case).
  std::wstring upper = workCopyPath;
  if (!upper.empty()) CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : upper) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211ull;
  }
  wchar_t name[64];
  wsprintfW(name, L"Local\\Twinleaf.WorkCopy.%08lx%08lx", static_cast<unsigned long>(hash >> 32),
            static_cast<unsigned long>(hash & 0xffffffffu));
  return name;
}

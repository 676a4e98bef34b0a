// Read-only files and folders closed to writing, as the tests make them.
#include <windows.h>

#include <sddl.h>

#include <utility>

#include "Owners.h"
#include "testkit.h"

namespace testkit {

namespace {

// Sets the folder's access list from its text form; Wine maps it to the folder's mode.
bool SetFolderAccess(const std::wstring& folder, const wchar_t* access) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(access, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return false;
  }
  const bool set = SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return set;
}

}  // namespace

bool ReadOnlyHolds() {
  const std::wstring probe = ScratchPath(L"twinleaf-read-only-");
  if (!WriteFileBytes(probe, "") || !SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY)) {
    DeleteFileW(probe.c_str());
    return false;
  }
  const bool refused = !UniqueFile(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(probe.c_str());
  return refused;
}

// Everyone (WD) may read and enter the folder (FRFX), inherited by what is in it; the
// protected list (P) takes nothing from the folders above.
WriteDeniedFolder::WriteDeniedFolder(std::wstring folder)
    : folder_(std::move(folder)), denied_(SetFolderAccess(folder_, L"D:P(A;OICI;FRFX;;;WD)")) {}

WriteDeniedFolder::~WriteDeniedFolder() {
  if (denied_) SetFolderAccess(folder_, L"D:P(A;OICI;FA;;;WD)");
}

}  // namespace testkit

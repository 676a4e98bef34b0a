// Run-time class information, the root message map, exceptions and file rename.
#include <afxwin.h>

// Gives run-time class chains and message-map searches their root, and turns a failed file move
// into an exception. A search starts at the map GetMessageMap returns and follows the base maps
// until an entry matches or the empty root map is passed.
const CRuntimeClass CObject::classCObject = {"CObject", nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The search has no entry count and stops only at AfxSig_end, so even an empty map needs this
  // entry.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, WPARAM wParam) const {
  const UINT code = HIWORD(wParam);
  const UINT id = LOWORD(wParam);
  for (const AFX_MSGMAP* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
      if (e->nMessage != message) continue;
      // Commands must also match the notification code and an inclusive id range: wParam
      // 0x00000001 gives code 0 and id 1, which fits an entry for code 0 with ids 1 to 1.
      if (message == WM_COMMAND && (e->nCode != code || id < e->nID || id > e->nLastID)) {
        continue;
      }
      return e;
    }
  }
  return nullptr;
}

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CFileException, CException)

int CFileException::OsErrorToException(LONG lOsError) {
  struct Row {
    LONG error;
    int cause;
  };
  // The errors that a move reports when its target is taken, denied, shared or full,
  // or its source or folder is missing.
  static const Row kCauses[] = {
      {ERROR_FILE_NOT_FOUND, fileNotFound},
      {ERROR_PATH_NOT_FOUND, badPath},
      {ERROR_ACCESS_DENIED, accessDenied},
      {ERROR_ALREADY_EXISTS, accessDenied},
      {ERROR_FILE_EXISTS, accessDenied},
      {ERROR_SHARING_VIOLATION, sharingViolation},
      {ERROR_DISK_FULL, diskFull},
  };
  for (const Row& row : kCauses) {
    if (row.error == lOsError) return row.cause;
  }
  return genericException;
}

void CFile::Rename(LPCWSTR lpszOldName, LPCWSTR lpszNewName) {
  if (MoveFileW(lpszOldName, lpszNewName)) return;
  // Read before the allocation below, which could change the last error.
  const LONG error = static_cast<LONG>(GetLastError());
  throw new CFileException(CFileException::OsErrorToException(error), error);
}

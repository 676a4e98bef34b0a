// Run-time class information, the root message map, exceptions and file rename.
#include <afxwin.h>

const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)),
                                             nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass) {
    if (c == pBaseClass) return TRUE;
  }
  return FALSE;
}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
  return GetRuntimeClass()->IsDerivedFrom(pClass);
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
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
  static const Row kCauses[] = {
      {NO_ERROR, none},
      {ERROR_FILE_NOT_FOUND, fileNotFound},
      {ERROR_PATH_NOT_FOUND, badPath},
      {ERROR_INVALID_NAME, badPath},
      {ERROR_BAD_PATHNAME, badPath},
      {ERROR_FILENAME_EXCED_RANGE, badPath},
      {ERROR_INVALID_DRIVE, badPath},
      {ERROR_BAD_NETPATH, badPath},
      {ERROR_TOO_MANY_OPEN_FILES, tooManyOpenFiles},
      {ERROR_ACCESS_DENIED, accessDenied},
      {ERROR_WRITE_PROTECT, accessDenied},
      {ERROR_ALREADY_EXISTS, accessDenied},
      {ERROR_FILE_EXISTS, accessDenied},
      {ERROR_NOT_SAME_DEVICE, accessDenied},
      {ERROR_INVALID_HANDLE, invalidFile},
      {ERROR_CURRENT_DIRECTORY, removeCurrentDir},
      {ERROR_CANNOT_MAKE, directoryFull},
      {ERROR_SEEK, badSeek},
      {ERROR_NEGATIVE_SEEK, badSeek},
      {ERROR_CRC, hardIO},
      {ERROR_SECTOR_NOT_FOUND, hardIO},
      {ERROR_WRITE_FAULT, hardIO},
      {ERROR_READ_FAULT, hardIO},
      {ERROR_GEN_FAILURE, hardIO},
      {ERROR_SHARING_VIOLATION, sharingViolation},
      {ERROR_LOCK_VIOLATION, lockViolation},
      {ERROR_DISK_FULL, diskFull},
      {ERROR_HANDLE_DISK_FULL, diskFull},
      {ERROR_HANDLE_EOF, endOfFile},
  };
  for (const Row& row : kCauses) {
    if (row.error == lOsError) return row.cause;
  }
  return genericException;
}

void CFile::Rename(LPCWSTR lpszOldName, LPCWSTR lpszNewName) {
  if (MoveFileW(lpszOldName, lpszNewName)) return;
  const LONG error = static_cast<LONG>(GetLastError());
  throw new CFileException(CFileException::OsErrorToException(error), error);
}

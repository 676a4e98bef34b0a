// Run-time class information, the root message map and the exceptions.
#include <afxwin.h>

const CRuntimeClass CObject::classCObject = {"CObject", nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The end marker alone makes this map empty; the search loop tests nSig before anything else, so
  // every entry table needs one.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Walks from the object's own map towards the root and returns the first match, so an earlier
// entry hides later ones and those of base maps.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, WPARAM wParam) const {
  const UINT code = HIWORD(wParam);
  const UINT id = LOWORD(wParam);
  for (const AFX_MSGMAP* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
      if (e->nMessage != message) continue;
      // Only WM_COMMAND is narrowed further, with both range ends included: nID 10 and nLastID 12
      // accept ids 10, 11 and 12, if the notification code is equal too.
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

void CFileException::ThrowOsError(LONG lOsError) {
  // Thrown as a pointer, so a handler must catch a pointer, and the heap object lives until
  // something deletes it.
  throw new CFileException(lOsError);
}

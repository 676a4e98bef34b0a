// The wide string class and the narrow conversion.
#include <afxwin.h>

std::wstring ThreadCodePageToWide(LPCSTR text) {
  if (!text || !*text) return std::wstring();
  const int n = MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, text, -1, &wide[0], n) != n) {
    return std::wstring();
  }
  wide.resize(static_cast<size_t>(n - 1));  // the terminating zero
  return wide;
}

CString::CString(LPCWSTR psz) : m_str(psz ? psz : L"") {}

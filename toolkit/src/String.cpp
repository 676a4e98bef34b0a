// The wide string class: narrow conversion and formatting.
#include <afxwin.h>

#include <cstdarg>
#include <cwchar>

std::wstring ThreadCodePageToWide(LPCSTR text, DWORD flags) {
  if (!text || !*text) return std::wstring();
  const int n = MultiByteToWideChar(CP_THREAD_ACP, flags, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_THREAD_ACP, flags, text, -1, &wide[0], n) != n) return std::wstring();
  wide.resize(static_cast<size_t>(n - 1));  // the terminating zero
  return wide;
}

CString::CString(LPCWSTR psz) : m_str(psz ? psz : L"") {}

CString::CString(LPCSTR psz) : m_str(ThreadCodePageToWide(psz)) {}

CString& CString::operator=(LPCWSTR psz) {
  m_str = psz ? psz : L"";
  return *this;
}

CString& CString::operator=(LPCSTR psz) {
  m_str = ThreadCodePageToWide(psz);
  return *this;
}

CString& CString::operator+=(LPCWSTR psz) {
  if (psz) m_str += psz;
  return *this;
}

// The run-time library's own wide formatting: %s is a wide string there, as the
// callers of Format expect, whichever printf flavour the compiler selects by default.
void CString::Format(LPCWSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  va_list counting;
  va_copy(counting, args);
  const int n = _vscwprintf(pszFormat, counting);
  va_end(counting);
  if (n < 0) {
    va_end(args);
    m_str.clear();
    return;
  }
  std::wstring out(static_cast<size_t>(n) + 1, L'\0');
  _vsnwprintf(&out[0], out.size(), pszFormat, args);
  va_end(args);
  out.resize(static_cast<size_t>(n));
  m_str.swap(out);
}

CString operator+(const CString& a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(const CString& a, LPCWSTR b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(LPCWSTR a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(const CString& a, wchar_t b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(wchar_t a, const CString& b) {
  CString r;
  r += a;
  r += b;
  return r;
}

// Screen pixels of a window, written as a bottom-up 24-bit BMP.
#include "Screenshot.h"

#include "Handles.h"

#include <vector>

namespace {

// Copies the screen area a window covers into a memory bitmap, reads that back as 24-bit rows and
// writes file header, info header and pixels in that order. Because the source is the screen,
// whatever overlaps the window is in the picture too. The three structs release their GDI objects
// on every return path, in reverse order of creation.
struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() { ReleaseDC(nullptr, dc); }
};
struct MemoryDc {
  HDC dc;
  explicit MemoryDc(HDC like) : dc(CreateCompatibleDC(like)) {}
  ~MemoryDc() { DeleteDC(dc); }
};
struct Bitmap {
  HBITMAP bmp;
  Bitmap(HDC like, int w, int h) : bmp(CreateCompatibleBitmap(like, w, h)) {}
  ~Bitmap() { DeleteObject(bmp); }
};

}  // namespace

bool SaveWindowBitmap(HWND hwnd, const std::wstring& path) {
  RECT rc;
  if (!GetWindowRect(hwnd, &rc)) return false;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return false;
  ScreenDc screen;
  MemoryDc memory(screen.dc);
  Bitmap bitmap(screen.dc, w, h);
  HGDIOBJ old = SelectObject(memory.dc, bitmap.bmp);
  BitBlt(memory.dc, 0, 0, w, h, screen.dc, rc.left, rc.top, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context, so the old one goes
  // back first.
  SelectObject(memory.dc, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16.
  const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
  std::vector<BYTE> pixels(stride * h);
  if (!GetDIBits(memory.dc, bitmap.bmp, 0, h, pixels.data(),
                 reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS)) {
    return false;
  }
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  // The pixels follow the two headers directly, at 14 + 40 = 54.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());

  HANDLE file_handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_handle == INVALID_HANDLE_VALUE) return false;
  UniqueHandle out(file_handle);
  DWORD written = 0;
  return WriteFile(out.Get(), &file, sizeof file, &written, nullptr) &&
         WriteFile(out.Get(), &info, sizeof info, &written, nullptr) &&
         WriteFile(out.Get(), pixels.data(), static_cast<DWORD>(pixels.size()), &written,
                   nullptr);
}

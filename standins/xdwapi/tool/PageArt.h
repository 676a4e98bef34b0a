// Generated page content for the document tool: a page-sized bitmap drawn with GDI
// whose halves are easy to tell apart, so a wrong crop or a swapped half shows at once.
#pragma once

#include <windows.h>

#include <string>

#include "Owners.h"

// A top-down DIB section with its pixels; grey pages use an 8-bit grey palette.
class PageBitmap {
 public:
  PageBitmap() = default;

  // Makes a white bitmap of `width` × `height` pixels; false when it cannot be had.
  bool Create(int width, int height, bool colour);
  HBITMAP Handle() const { return static_cast<HBITMAP>(bitmap_.get()); }
  const void* Bits() const { return bits_; }
  int Stride() const { return stride_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  UniqueGdiObject bitmap_;
  void* bits_ = nullptr;  // owned by bitmap_
  int stride_ = 0, width_ = 0, height_ = 0;
};

struct PageArt {
  int number;              // page number, 1-based
  std::wstring sizeName;   // e.g. "A3L" or "28700x41000"
  int width, height;       // hundredths of a millimetre
  int dpi;
  bool colour;
};

// Draws the page into `bitmap` (already created at the page's pixel size).
bool DrawPage(const PageArt& art, PageBitmap& bitmap);

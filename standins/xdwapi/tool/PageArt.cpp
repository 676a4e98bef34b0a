// Draws generated pages with GDI: a border, a millimetre ruler and a 10 mm grid, the
// centre line, and on each half a different letter, shape and colour with the page
// number and size name, plus fine line pairs that show any resampling.
#include "PageArt.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// A GDI object made for one scope, selected into a DC meanwhile; the selection is undone
// before the object goes.
struct Selected {
  Selected(HDC dc, HGDIOBJ made) : object(made), selection(Select(dc, made)) {}
  UniqueGdiObject object;
  UniqueSelection selection;
};

void FillBox(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
  RECT r{left, top, right, bottom};
  const UniqueGdiObject brush(CreateSolidBrush(colour));
  FillRect(dc, &r, static_cast<HBRUSH>(brush.get()));
}

HFONT Font(int pixels, int weight) {
  return CreateFontW(-pixels, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

void Text(HDC dc, const std::wstring& text, RECT box, int pixels, int weight, COLORREF colour,
          UINT format) {
  Selected font(dc, Font(pixels, weight));
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format | DT_NOPREFIX);
}

}  // namespace

bool PageBitmap::Create(int width, int height, bool colour) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD palette[256];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = -height;  // top-down: rows in the order the document keeps them
  info.header.biPlanes = 1;
  info.header.biBitCount = colour ? 24 : 8;
  info.header.biCompression = BI_RGB;
  if (!colour) {
    info.header.biClrUsed = 256;
    for (int i = 0; i < 256; ++i) {
      info.palette[i].rgbBlue = info.palette[i].rgbGreen = info.palette[i].rgbRed =
          static_cast<BYTE>(i);
    }
  }
  bitmap_.reset(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                 &bits_, nullptr, 0));
  if (!bitmap_ || !bits_) return false;
  width_ = width;
  height_ = height;
  stride_ = ((width * (colour ? 3 : 1)) + 3) & ~3;
  memset(bits_, 0xFF, static_cast<size_t>(stride_) * height);
  return true;
}

bool DrawPage(const PageArt& art, PageBitmap& bitmap) {
  const UniqueDc memory(CreateCompatibleDC(nullptr));
  if (!memory) return false;
  const HDC dc = memory.get();
  const UniqueSelection page = Select(dc, bitmap.Handle());
  const int w = bitmap.Width(), h = bitmap.Height();
  const double mm = art.dpi / 25.4;
  auto px = [mm](double millimetres) { return std::max(1, static_cast<int>(std::lround(millimetres * mm))); };
  const bool landscape = w >= h;

  const COLORREF gridColour = art.colour ? RGB(170, 200, 235) : RGB(215, 215, 215);
  const COLORREF ink = RGB(0, 0, 0);
  const COLORREF firstColour = art.colour ? RGB(210, 30, 30) : RGB(90, 90, 90);
  const COLORREF secondColour = art.colour ? RGB(30, 60, 200) : RGB(20, 20, 20);

  // 10 mm grid and millimetre ruler ticks along the top and left edges.
  for (int i = 1; px(10.0 * i) < w; ++i) FillBox(dc, px(10.0 * i), 0, px(10.0 * i) + 1, h, gridColour);
  for (int i = 1; px(10.0 * i) < h; ++i) FillBox(dc, 0, px(10.0 * i), w, px(10.0 * i) + 1, gridColour);
  for (int i = 1; px(i) < w; ++i) {
    const int len = px(i % 10 == 0 ? 4.0 : i % 5 == 0 ? 2.5 : 1.5);
    FillBox(dc, px(i), 0, px(i) + 1, len, ink);
  }
  for (int i = 1; px(i) < h; ++i) {
    const int len = px(i % 10 == 0 ? 4.0 : i % 5 == 0 ? 2.5 : 1.5);
    FillBox(dc, 0, px(i), len, px(i) + 1, ink);
  }

  // Border 5 mm inside the edge, 1 mm thick.
  const int inset = px(5), thick = px(1);
  FillBox(dc, inset, inset, w - inset, inset + thick, ink);
  FillBox(dc, inset, h - inset - thick, w - inset, h - inset, ink);
  FillBox(dc, inset, inset, inset + thick, h - inset, ink);
  FillBox(dc, w - inset - thick, inset, w - inset, h - inset, ink);

  // The two halves across the longer side, each with its own marks.
  RECT halves[2];
  if (landscape) {
    halves[0] = RECT{0, 0, w / 2, h};
    halves[1] = RECT{w / 2, 0, w, h};
  } else {
    halves[0] = RECT{0, 0, w, h / 2};
    halves[1] = RECT{0, h / 2, w, h};
  }
  const wchar_t* letters[2] = {landscape ? L"L" : L"TOP", landscape ? L"R" : L"BOTTOM"};
  const COLORREF colours[2] = {firstColour, secondColour};
  wchar_t label[128];
  std::swprintf(label, 128, L"%d  %ls", art.number, art.sizeName.c_str());
  wchar_t detail[160];
  std::swprintf(detail, 160, L"page %d, %d x %d mm, %d dpi, %ls", art.number,
                (art.width + 50) / 100, (art.height + 50) / 100, art.dpi,
                art.colour ? L"colour" : L"grey");
  for (int i = 0; i < 2; ++i) {
    const RECT& r = halves[i];
    const int hw = r.right - r.left, hh = r.bottom - r.top;
    const int unit = std::min(hw, hh);
    RECT top{r.left + inset * 2, r.top + inset * 2, r.right - inset * 2, r.top + inset * 2 + unit / 6};
    Text(dc, label, top, unit / 8, FW_BOLD, ink, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    RECT middle{r.left, r.top + hh / 5, r.right, r.top + hh * 4 / 5};
    Text(dc, letters[i], middle, landscape ? unit * 2 / 3 : unit / 4, FW_BOLD, colours[i],
         DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    RECT bottom{r.left + inset * 2, r.bottom - inset * 2 - unit / 10, r.right - inset * 2,
                r.bottom - inset * 2};
    Text(dc, detail, bottom, std::max(8, unit / 30), FW_NORMAL, ink,
         DT_CENTER | DT_SINGLELINE | DT_VCENTER);

    // First half: a filled circle; second half: a filled triangle.
    const int size = unit / 6;
    const int cx = r.left + hw / 4, cy = r.top + hh * 3 / 4;
    Selected brush(dc, CreateSolidBrush(colours[i]));
    Selected pen(dc, CreatePen(PS_SOLID, 1, colours[i]));
    if (i == 0) {
      Ellipse(dc, cx - size / 2, cy - size / 2, cx + size / 2, cy + size / 2);
    } else {
      const int tx = r.right - hw / 4;
      POINT tri[3] = {{tx, cy - size / 2}, {tx - size / 2, cy + size / 2}, {tx + size / 2, cy + size / 2}};
      Polygon(dc, tri, 3);
    }

    // Fine detail: line pairs of 1, 2 and 3 pixels near the half's outer corner.
    const int bx = i == 0 ? r.left + inset * 3 : r.right - inset * 3 - px(30);
    const int by = r.top + inset * 3 + unit / 6;
    for (int pitch = 1, row = 0; pitch <= 3; ++pitch, ++row) {
      for (int x = 0; x < px(30); x += 2 * pitch)
        FillBox(dc, bx + x, by + row * px(6), bx + x + pitch, by + row * px(6) + px(5), ink);
    }
  }

  // Centre line, where an exact split cuts the page.
  if (landscape) {
    FillBox(dc, w / 2 - px(0.25), inset, w / 2 + px(0.25), h - inset, ink);
  } else {
    FillBox(dc, inset, h / 2 - px(0.25), w - inset, h / 2 + px(0.25), ink);
  }
  GdiFlush();
  return true;
}

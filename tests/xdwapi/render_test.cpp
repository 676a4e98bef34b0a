// Rendering a page to an image file: BMP in 8-bit grey or 24-bit colour as asked,
// sized for the requested resolution (nearest pixel when it differs from the page's),
// with the resolution recorded, readable by the system's own image loader, and exactly
// the image's size even where a bigger file stood. Pages of several stored pieces (over
// 2 MiB of raster) are rendered by other code than small ones, so both kinds are here.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"

using namespace xdwtest;

namespace {

// 25400 hundredths of a millimetre is 10 inches: whole pixels at every resolution used.
constexpr int kSide = 25400;

struct RenderCase {
  const char* name;
  bool pageColour;
  int pageDpi;
  int dpi;
  bool colour;  // asked for
};

// 301 dpi: rows of 3010 pixels need padding in the file, and the 2 MiB pieces end inside
// rows. The big cases come first, so the small ones are written over a bigger file.
const RenderCase kCases[] = {
    {"grey page in pieces, own resolution", false, 301, 301, false},
    {"colour page in pieces, own resolution", true, 301, 301, true},
    {"colour page in pieces, grey", true, 301, 301, false},
    {"grey page, grey, own resolution", false, 40, 40, false},
    {"grey page, colour, own resolution", false, 40, 40, true},
    {"colour page, colour, own resolution", true, 40, 40, true},
    {"colour page, grey, own resolution", true, 40, 40, false},
    {"grey page at half", false, 40, 20, false},
    {"colour page at half", true, 40, 20, true},
    {"grey page at double", false, 40, 80, false},
    {"colour page at 2.5 times", true, 40, 100, true},
};

}  // namespace

TEST(Render, FormatSizeResolutionAndPixelsFollowTheRequest) {
  TempFolder dir;
  for (const RenderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("doc.xdw");
    MakeDocument(path, {{kSide, kSide / 2, c.pageDpi, c.pageColour, 1, 4}});
    Doc doc(path, XDW_OPEN_READ);
    const std::string bmp = dir.File("page.bmp");
    const Image im = RenderPage(doc.Get(), 1, c.dpi, c.colour, bmp);
    ASSERT_EQ(Pixels(kSide, c.dpi), im.width);
    ASSERT_EQ(Pixels(kSide / 2, c.dpi), im.height);
    EXPECT_EQ(c.colour ? 24 : 8, im.bitCount);
    EXPECT_EQ(static_cast<uint32_t>(c.dpi * 10000 / 254.0 + 0.5), im.pelsPerMetre);
    const uint64_t stride = (static_cast<uint64_t>(im.width) * im.channels + 3) / 4 * 4;
    EXPECT_EQ(54 + (im.channels == 1 ? 1024 : 0) + stride * im.height, ReadFileBytes(bmp).size());

    // Each pixel is the page pixel nearest below its position (the scales here are exact).
    int wrong = 0;
    for (uint32_t y = 0; y < im.height; y += 3) {
      for (uint32_t x = 0; x < im.width; x += 3) {
        const uint32_t sx = x * c.pageDpi / c.dpi, sy = y * c.pageDpi / c.dpi;
        const uint8_t* px = im.At(x, y);
        if (c.pageColour) {
          uint8_t bgr[3];
          PatternColour(4, sx, sy, bgr);
          if (c.colour) {
            wrong += px[0] != bgr[0] || px[1] != bgr[1] || px[2] != bgr[2];
          } else {
            // Grey from colour: a weighted mean, so between the darkest and lightest channel.
            const int lo = std::min({bgr[0], bgr[1], bgr[2]}), hi = std::max({bgr[0], bgr[1], bgr[2]});
            wrong += px[0] < lo || px[0] > hi;
          }
        } else {
          const uint8_t g = PatternGrey(4, sx, sy);
          for (int ch = 0; ch < im.channels; ++ch) wrong += px[ch] != g;
        }
      }
    }
    EXPECT_EQ(0, wrong);

    // The system's own loader opens the file at the same size.
    HANDLE loaded = LoadImageA(nullptr, bmp.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION);
    ASSERT_NE(nullptr, loaded);
    BITMAP info{};
    GetObjectA(loaded, sizeof info, &info);
    EXPECT_EQ(static_cast<LONG>(im.width), info.bmWidth);
    EXPECT_EQ(static_cast<LONG>(im.height), info.bmHeight);
    DeleteObject(loaded);
  }
}

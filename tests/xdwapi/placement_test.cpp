// Page creation from a rendered image: the new page's size, resolution and colour, and
// where the image lands at each zoom and placement (full-size halves, the overlapping
// halves at 95 percent, centred and clipped images, white where the image is not, from
// image files stored bottom-up and top-down).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "fixtures.h"

using namespace xdwtest;

namespace {

// At 100 dpi a length in hundredths of a millimetre becomes length * 100 / 2540 pixels, to the
// nearest: 21000 gives 827, 42000 gives 1654, exactly twice as many, so the two halves meet
// without a shared or lost column.
constexpr int kDpi = 100;

struct Half {
  const char* name;
  int a3Width, a3Height;  // the A3 page
  int width, height;      // the new page
  int horizontal, vertical;
  // Offset of the new page's origin in the A3 image, in A3 pixels, as a share of the
  // free space: 0 for the left/top half, 1 for the right/bottom half.
  int shiftX, shiftY;
};

// The axis that is not split has placement 0 and equal A3 and page lengths, so centring moves
// nothing there. On the split axis placement 1 goes with shift 0 and placement 2 with shift 1.
const Half kHalves[] = {
    {"landscape left", 42000, 29700, 21000, 29700, 1, 0, 0, 0},
    {"landscape right", 42000, 29700, 21000, 29700, 2, 0, 1, 0},
    {"portrait top", 29700, 42000, 29700, 21000, 0, 1, 0, 0},
    {"portrait bottom", 29700, 42000, 29700, 21000, 0, 2, 0, 1},
};

// Zoom is in percent and the page size in hundredths of a millimetre. Placement 0 centres, 1 keeps
// the left or top edge, 2 the right or bottom edge. There is no resolution among the options.
XDW_CREATE_OPTION Create(int zoom, int width, int height, int horizontal, int vertical,
                         int compression = 1) {
  return XDW_CREATE_OPTION{sizeof(XDW_CREATE_OPTION), XDW_SIZE_GIVEN, compression, zoom,
                           width, height, horizontal, vertical};
}

// Checks as many channels as the image has, so it serves grey and colour alike. At() does not
// check its arguments, so x and y must lie inside the image.
bool White(const Image& im, uint32_t x, uint32_t y) {
  for (int c = 0; c < im.channels; ++c)
    if (im.At(x, y)[c] != 255) return false;
  return true;
}

// The channel count of `a` is used for both images, so both must be rendered with the same colour
// setting, and both positions must lie inside their images.
bool Same(const Image& a, uint32_t ax, uint32_t ay, const Image& b, uint32_t bx, uint32_t by) {
  for (int c = 0; c < a.channels; ++c)
    if (a.At(ax, ay)[c] != b.At(bx, by)[c]) return false;
  return true;
}

// Image pixel (x, y), channel c, of the files written below: no two neighbours alike.
uint8_t Pattern(uint32_t x, uint32_t y, int c) { return static_cast<uint8_t>(x * 7 + y * 13 + c * 101); }

// A BMP of the pattern at 100 dpi: 8-bit grey or 24-bit, rows stored as asked.
void WritePatternBmp(const std::string& path, uint32_t width, uint32_t height, bool colour, bool topDown) {
  const int channels = colour ? 3 : 1;
  // BMP rows are padded to a multiple of 4 bytes: 1001 grey pixels take 1004 bytes, 1001 colour
  // pixels 3003 rounded up to 3004.
  const uint32_t stride = (width * channels + 3) / 4 * 4;
  // 14 bytes of file header and 40 of information header, then for grey a palette of 256 entries
  // of 4 bytes.
  const uint32_t offset = 54 + (colour ? 0 : 1024);
  // Zero filling also sets what is not written below: the row padding, the reserved fields and the
  // compression field, where 0 means uncompressed.
  std::vector<uint8_t> f(offset + static_cast<size_t>(stride) * height, 0);
  // Writes byte by byte, lowest first, because BMP fields are little-endian and some, such as the
  // one at offset 2, are not aligned.
  auto put32 = [&f](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, static_cast<uint32_t>(f.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, width);
  // A negative height marks rows stored from the top down; the sign must agree with the row order
  // chosen in the loop below.
  put32(22, topDown ? static_cast<uint32_t>(-static_cast<int32_t>(height)) : height);
  f[26] = 1;
  f[28] = static_cast<uint8_t>(8 * channels);
  put32(38, 3937);  // 100 dpi
  put32(42, 3937);
  if (!colour) {
    put32(46, 256);
    // Each palette entry is its own index as blue, green and red, so a pixel byte is directly its
    // grey value.
    for (uint32_t i = 0; i < 256; ++i) f[54 + 4 * i] = f[55 + 4 * i] = f[56 + 4 * i] = static_cast<uint8_t>(i);
  }
  for (uint32_t y = 0; y < height; ++y) {
    // In a bottom-up file, image row 0 is stored last: with 703 rows it goes to stored row 702.
    uint8_t* row = &f[offset + static_cast<size_t>(stride) * (topDown ? y : height - 1 - y)];
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) row[x * channels + c] = Pattern(x, y, c);
  }
  // The temporary stream is flushed and closed at the end of this statement, before the caller
  // hands the path to the document API. Binary mode keeps bytes equal to a line feed from being
  // expanded.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), f.size());
}

class Placement : public ::testing::TestWithParam<bool> {  // colour or grey
 protected:
  TempFolder dir;
};

}  // namespace

TEST_P(Placement, FullSizeHalvesShowExactlyTheirHalfOfTheA3Page) {
  const bool colour = GetParam();
  // The file names are reused on each pass; `doc` closes its handle at the end of the pass, before
  // MakeDocument writes the same path again.
  for (const Half& h : kHalves) {
    SCOPED_TRACE(h.name);
    const std::string path = dir.File("a3.xdw");
    MakeDocument(path, {{h.a3Width, h.a3Height, kDpi, colour, 1, 3}});
    Doc doc(path);
    const Image a3 = RenderPage(doc.Get(), 1, kDpi, colour, dir.File("a3.bmp"));
    ASSERT_EQ(Pixels(h.a3Width, kDpi), a3.width);
    // The A3 page can go because its image is already in a3.bmp. The document is then empty, so
    // the new page is inserted as page 1 and must be the only one.
    ASSERT_EQ(0, XDW_DeletePage(doc.Get(), 1, nullptr));
    XDW_CREATE_OPTION o = Create(100, h.width, h.height, h.horizontal, h.vertical);
    ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 1, dir.File("a3.bmp").c_str(),
                                                             &o, nullptr));
    ASSERT_EQ(1, doc.PageCount());
    const XDW_PAGE_INFO info = doc.Page(1);
    EXPECT_EQ(h.width, info.width);
    EXPECT_EQ(h.height, info.height);
    // No resolution was passed in the options, so it has to come from the one recorded in the
    // image file.
    EXPECT_EQ(kDpi, info.resolution);
    EXPECT_EQ(colour ? 1 : 0, doc.Colour(1));

    const Image half = RenderPage(doc.Get(), 1, kDpi, colour, dir.File("half.bmp"));
    ASSERT_EQ(Pixels(h.width, kDpi), half.width);
    ASSERT_EQ(Pixels(h.height, kDpi), half.height);
    // For the landscape right half this is 1654 - 827 = 827, the first A3 column the page should
    // show.
    const uint32_t dx = h.shiftX ? a3.width - half.width : 0;
    const uint32_t dy = h.shiftY ? a3.height - half.height : 0;
    // Differences are counted and reported once, not as one failure per pixel.
    int wrong = 0;
    for (uint32_t y = 0; y < half.height; ++y)
      for (uint32_t x = 0; x < half.width; ++x)
        if (!Same(half, x, y, a3, x + dx, y + dy)) ++wrong;
    EXPECT_EQ(0, wrong) << "pixels that differ from the A3 page";
  }
}

TEST_P(Placement, HalvesAt95PercentOverlapAboutTheCentre) {
  const bool colour = GetParam();
  const std::string path = dir.File("a3.xdw");
  MakeDocument(path, {{42000, 29700, kDpi, colour, 1, 5}});
  Doc doc(path);
  const Image a3 = RenderPage(doc.Get(), 1, kDpi, colour, dir.File("a3.bmp"));
  // Inserting at 2 and then 3 leaves the A3 page as page 1, with the left half after it and the
  // right half last.
  for (int side = 1; side <= 2; ++side) {
    XDW_CREATE_OPTION o = Create(95, 21000, 29700, side, 0);
    ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), side + 1,
                                                             dir.File("a3.bmp").c_str(), &o, nullptr));
  }
  const Image left = RenderPage(doc.Get(), 2, kDpi, colour, dir.File("left.bmp"));
  const Image right = RenderPage(doc.Get(), 3, kDpi, colour, dir.File("right.bmp"));
  const uint32_t w = left.width, aw = a3.width;
  const double scale = 100.0 / 95.0;
  // The image is 95 percent high and centred: white bands above and below.
  const uint32_t band = (left.height - static_cast<uint32_t>(a3.height * 0.95 + 0.5)) / 2;
  ASSERT_GT(band, 2u);
  EXPECT_TRUE(White(left, w / 2, 0));
  EXPECT_TRUE(White(left, w / 2, left.height - 1));
  EXPECT_FALSE(White(left, w / 2, band + 2));

  // Each page column x shows the A3 column about x / 0.95 from its own edge: the left
  // page reaches past the centre, the right page starts before it.
  for (uint32_t x : {0u, w / 3, w / 2, w - 1}) {
    const uint32_t y = left.height / 2;
    // The band is taken off before scaling back: row 584 becomes (584 - 29) / 0.95, again about
    // 584, as the centre stays in place.
    const uint32_t ay = static_cast<uint32_t>((y - band) * scale);
    const int leftColumn = static_cast<int>(x * scale);
    const int rightColumn = static_cast<int>(aw) - 1 - static_cast<int>((w - 1 - x) * scale);
    bool leftFound = false, rightFound = false;
    // The expected position is only approximate after scaling, so a match within two pixels either
    // way is accepted.
    for (int d = -2; d <= 2; ++d) {
      for (int e = -2; e <= 2; ++e) {
        const int lx = leftColumn + d, rx = rightColumn + d, yy = static_cast<int>(ay) + e;
        // The outermost columns reach beyond the A3 image, for example -2 at x = 0, and At() must
        // not be called there. Rows need no such check, being near mid-height.
        if (lx >= 0 && lx < static_cast<int>(aw) && Same(left, x, y, a3, lx, yy)) leftFound = true;
        if (rx >= 0 && rx < static_cast<int>(aw) && Same(right, x, y, a3, rx, yy)) rightFound = true;
      }
    }
    EXPECT_TRUE(leftFound) << "left page column " << x;
    EXPECT_TRUE(rightFound) << "right page column " << x;
  }
  // With w = 827 and aw = 1654 the left page ends at A3 column 869 and the right page starts at
  // 784, on either side of the centre at 827. Together with the matches at the page edges above,
  // this shows the overlap.
  EXPECT_GT(static_cast<int>((w - 1) * scale), static_cast<int>(aw / 2) + 20);
  EXPECT_LT(static_cast<int>(aw) - 1 - static_cast<int>((w - 1) * scale), static_cast<int>(aw / 2) - 20);
}

TEST_P(Placement, SmallImageIsCentredOnWhiteAndLargeImageIsCut) {
  const bool colour = GetParam();
  const std::string path = dir.File("doc.xdw");
  MakeDocument(path, {{10000, 10000, kDpi, colour, 1, 7}});  // 394 x 394 pixels
  Doc doc(path);
  const Image small = RenderPage(doc.Get(), 1, kDpi, colour, dir.File("small.bmp"));

  XDW_CREATE_OPTION centred = Create(100, 20000, 30000, 0, 0);
  ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 2, dir.File("small.bmp").c_str(),
                                                           &centred, nullptr));
  const Image page = RenderPage(doc.Get(), 2, kDpi, colour, dir.File("page.bmp"));
  // The page is 787 x 1181 pixels, so the image starts at (196, 393); the odd pixel left over goes
  // to the right and bottom.
  const uint32_t x0 = (page.width - small.width) / 2, y0 = (page.height - small.height) / 2;
  EXPECT_TRUE(White(page, 0, 0));
  EXPECT_TRUE(White(page, x0 - 1, y0 + 10));
  EXPECT_TRUE(White(page, x0 + small.width, y0 + 10));
  EXPECT_TRUE(White(page, x0 + 10, y0 + small.height));
  EXPECT_TRUE(Same(page, x0, y0, small, 0, 0));
  EXPECT_TRUE(Same(page, x0 + small.width - 1, y0 + small.height - 1, small, small.width - 1,
                   small.height - 1));

  // Against the bottom-right corner at 200 percent on a page smaller than the image.
  XDW_CREATE_OPTION cut = Create(200, 5000, 5000, 2, 2);
  ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 3, dir.File("small.bmp").c_str(),
                                                           &cut, nullptr));
  const Image corner = RenderPage(doc.Get(), 3, kDpi, colour, dir.File("corner.bmp"));
  const uint32_t cw = corner.width, chh = corner.height;
  EXPECT_TRUE(Same(corner, cw - 1, chh - 1, small, small.width - 1, small.height - 1));
  // At 200 percent each image pixel covers a 2 x 2 block, so the last two pixels on the diagonal
  // both show the image's last pixel.
  EXPECT_TRUE(Same(corner, cw - 2, chh - 2, small, small.width - 1, small.height - 1));
  // Page pixel 0 shows image pixel (2 × image − page) / 2 at twice the size.
  const uint32_t sx = (2 * small.width - cw) / 2, sy = (2 * small.height - chh) / 2;
  EXPECT_TRUE(Same(corner, 0, 0, small, sx, sy));
}

TEST_P(Placement, EveryPixelAtFullSizeIsItsImagePixelOrWhite) {
  const bool colour = GetParam();
  struct Case {
    const char* name;
    uint32_t imageWidth, imageHeight;
    int horizontal, vertical;
    bool topDown;
  };
  // A page of 1203 x 901 pixels at 100 dpi: over 1 MiB of grey raster, rows needing
  // padding in a BMP, and strips of the raster that end inside rows.
  const Case cases[] = {
      {"smaller image centred, bottom-up", 1001, 703, 0, 0, false},
      {"smaller image centred, top-down", 1001, 703, 0, 0, true},
      {"bigger image from the top left", 1502, 1103, 1, 1, false},
      {"bigger image from the bottom right, top-down", 1502, 1103, 2, 2, true},
      {"taller image, right and centred", 601, 1103, 2, 0, false},
  };
  const uint32_t pw = 1203, ph = 901;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir.File("image.bmp");
    WritePatternBmp(image, c.imageWidth, c.imageHeight, colour, c.topDown);
    const std::string path = dir.File("doc.xdw");
    MakeDocument(path, {{10000, 10000, kDpi, colour, 1, 7}});
    Doc doc(path);
    // The division drops a fraction, 1203 pixels giving 30556 and not 30556.2, but this still
    // rounds back to 1203; the asserts on the rendered size confirm it.
    XDW_CREATE_OPTION o = Create(100, pw * 2540 / kDpi, ph * 2540 / kDpi, c.horizontal, c.vertical);
    ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 1, image.c_str(), &o, nullptr));
    const Image page = RenderPage(doc.Get(), 1, kDpi, colour, dir.File("page.bmp"));
    ASSERT_EQ(pw, page.width);
    ASSERT_EQ(ph, page.height);
    auto origin = [](int placement, int64_t pageSize, int64_t imageSize) -> int64_t {
      if (placement == 1) return 0;
      if (placement == 2) return pageSize - imageSize;
      const int64_t free = pageSize - imageSize;
      // Rounds down for negative values too, where plain division would round towards zero: -3
      // gives -2, not -1. The image 1103 rows high on 901 gives -101.
      return free >= 0 ? free / 2 : -((-free + 1) / 2);
    };
    const int64_t x0 = origin(c.horizontal, pw, c.imageWidth), y0 = origin(c.vertical, ph, c.imageHeight);
    int wrong = 0;
    for (uint32_t y = 0; y < ph; ++y) {
      for (uint32_t x = 0; x < pw; ++x) {
        // Signed 64-bit arithmetic is needed because the origin is negative for an image bigger
        // than the page: with x0 = -299, page column 0 shows image column 299.
        const int64_t ix = x - x0, iy = y - y0;
        const bool inside = ix >= 0 && iy >= 0 && ix < c.imageWidth && iy < c.imageHeight;
        for (int ch = 0; ch < page.channels; ++ch) {
          // The expected value is computed from the pattern, not read from a rendered image, so an
          // error common to two renderings cannot cancel out.
          const uint8_t want = inside ? Pattern(static_cast<uint32_t>(ix), static_cast<uint32_t>(iy), ch) : 255;
          wrong += page.At(x, y)[ch] != want;
        }
      }
    }
    EXPECT_EQ(0, wrong);
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, Placement, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The returned text becomes the end of the test's name, so it must be
                           // unique for each value and hold only characters that googletest
                           // accepts there.
                           return std::string(info.param ? "Colour" : "Grey");
                         });

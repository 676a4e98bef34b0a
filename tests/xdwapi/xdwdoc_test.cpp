// The document tool as its users run it: making documents from paper sizes and images,
// describing them as text and JSON, rendering PNG files, and one line on stderr with a
// non-zero exit for every kind of wrong input.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"

using namespace xdwtest;

namespace {

// Runs xdwdoc.exe as a separate process and judges it by exit code, standard output, stderr and
// the files it leaves. Documents are made with the tool's new command, then read back with its
// info and render commands or directly through Doc and RenderPage, so a second route checks what
// was written. Each test works in its own temporary folder, and ReadPngHeader reads just enough of
// a PNG file to compare size, colour and resolution.
struct ToolRun {
  int code;
  std::string out, err;
};

class Tool : public ::testing::Test {
 protected:
  // The text goes into the command line as it stands, so a path with spaces must come through Q.
  ToolRun Xdwdoc(const std::string& arguments) {
    ToolRun r;
    r.code = RunProcess("\"" + BesideThisProgram("xdwdoc.exe") + "\" " + arguments, {}, &r.out, &r.err);
    return r;
  }
  std::string Q(const std::string& path) { return "\"" + path + "\""; }
  TempFolder dir;
};

// Most significant byte first, as PNG stores numbers: 00 00 0C 4E gives 3150. The top byte is
// widened before the shift because 24 places could reach the sign bit of an int. The caller
// ensures that at + 3 is inside b.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

struct Png {
  uint32_t width = 0, height = 0;
  int colourType = -1;
  uint32_t pixelsPerMetre = 0;
};

// The facts a viewer reads first: signature, IHDR, and pHYs when present.
bool ReadPngHeader(const std::string& path, Png* png) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 33 bytes are the signature (8) and a whole IHDR chunk (4 length, 4 type, 13 data, 4 checksum),
  // so the fixed offsets read below exist.
  if (b.size() < 33 || !std::equal(kSignature, kSignature + 8, b.begin())) return false;
  if (std::string(b.begin() + 12, b.begin() + 16) != "IHDR") return false;
  png->width = Be32(b, 16);
  png->height = Be32(b, 20);
  png->colourType = b[25];
  // Walks the chunks, each 12 bytes plus its data: IHDR at 8 with 13 bytes of data puts the next
  // at 33. Only reaching IEND gives true, so a file cut short fails; checksums are not compared.
  // pixelsPerMetre keeps its old value when there is no pHYs.
  for (size_t at = 8; at + 12 <= b.size();) {
    const uint32_t len = Be32(b, at);
    const std::string type(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at) + 8);
    if (type == "pHYs") png->pixelsPerMetre = Be32(b, at + 8);
    if (type == "IEND") return true;
    at += 12 + len;
  }
  return false;
}

}  // namespace

TEST_F(Tool, NewThenInfoJsonGivesThePages) {
  const std::string doc = dir.File("d.xdw");
  const ToolRun made = Xdwdoc("new " + Q(doc) + " A3L@300:grey A4P@300:colour");
  ASSERT_EQ(0, made.code) << made.err;
  EXPECT_EQ("", made.err);
  const ToolRun info = Xdwdoc("info --json " + Q(doc));
  ASSERT_EQ(0, info.code) << info.err;
  // Sizes are in hundredths of a millimetre, so A3 landscape is 42000 by 29700; compression is the
  // default 1, as neither argument sets it.
  EXPECT_EQ("{\"pages\":[{\"width\":42000,\"height\":29700,\"resolution\":300,\"compression\":1,\"colour\":0},"
            "{\"width\":21000,\"height\":29700,\"resolution\":300,\"compression\":1,\"colour\":1}]}\n",
            info.out);
}

TEST_F(Tool, PageArgumentsSetSizeResolutionColourAndCompression) {
  struct Case {
    const char* page;
    int width, height, dpi, compression, colour;
  };
  // The parts after the paper size may come in different orders, and those left out default to 300
  // dpi, compression 1 and grey. Lower case works too, and a size may be given as width x height
  // in hundredths of a millimetre.
  const Case cases[] = {
      {"A4L", 29700, 21000, 300, 1, 0},        {"B4P@50", 25700, 36400, 50, 1, 0},
      {"LetterP:colour", 21600, 27900, 300, 1, 1}, {"a5p@72+c11", 14800, 21000, 72, 11, 0},
      {"A3P+c4:colour@40", 29700, 42000, 40, 4, 1}, {"28700x41000@20", 28700, 41000, 20, 1, 0},
      {"LegalL@25:grey+c0", 35600, 21600, 25, 0, 0}, {"A3L@20+c12", 42000, 29700, 20, 12, 0},
      {"A3P@20+c-1", 29700, 42000, 20, -1, 0},
  };
  std::string pages;
  for (const Case& c : cases) pages += std::string(" ") + c.page;
  const std::string doc = dir.File("pages.xdw");
  const ToolRun made = Xdwdoc("new " + Q(doc) + pages);
  ASSERT_EQ(0, made.code) << made.err;
  Doc d(doc, XDW_OPEN_READ);
  ASSERT_EQ(static_cast<int>(std::size(cases)), d.PageCount());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.page);
    const XDW_PAGE_INFO info = d.Page(static_cast<int>(i + 1));
    EXPECT_EQ(c.width, info.width);
    EXPECT_EQ(c.height, info.height);
    EXPECT_EQ(c.dpi, info.resolution);
    EXPECT_EQ(c.compression, info.compression);
    EXPECT_EQ(c.colour, d.Colour(static_cast<int>(i + 1)));
  }
  const ToolRun text = Xdwdoc("info " + Q(doc));
  EXPECT_EQ(0, text.code);
  EXPECT_NE(std::string::npos, text.out.find("9 pages"));
  EXPECT_NE(std::string::npos, text.out.find("page 3: 21600 x 27900, 300 dpi, compression 1, colour"));
}

TEST_F(Tool, GeneratedPagesShowDifferentMarksOnEachHalf) {
  const std::string doc = dir.File("marks.xdw");
  ASSERT_EQ(0, Xdwdoc("new " + Q(doc) + " A3L@60 A3P@60:colour").code);
  Doc d(doc, XDW_OPEN_READ);
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    const bool colour = page == 2;
    const Image im = RenderPage(d.Get(), page, 60, colour, dir.File("page.bmp"));
    const bool landscape = im.width > im.height;
    // Dark pixels of each half, and whether the halves are mirror images of each other.
    int dark[2] = {0, 0}, differ = 0;
    for (uint32_t y = 0; y < im.height; ++y) {
      for (uint32_t x = 0; x < im.width; ++x) {
        // A landscape page is split into left and right halves, a portrait one into top and
        // bottom; the flag also serves as the index into dark.
        const bool second = landscape ? x >= im.width / 2 : y >= im.height / 2;
        const uint8_t* px = im.At(x, y);
        const int level = colour ? (px[0] + px[1] + px[2]) / 3 : px[0];
        if (level < 128) ++dark[second];
        // The mirror pixel across the middle: on a landscape page 100 wide, x = 10 pairs with 89.
        // An unequal pair is met from both sides and so counts twice.
        const uint32_t mx = landscape ? im.width - 1 - x : x, my = landscape ? y : im.height - 1 - y;
        if (im.At(x, y)[0] != im.At(mx, my)[0]) ++differ;
      }
    }
    const int total = static_cast<int>(im.width * im.height);
    EXPECT_GT(dark[0], total / 50);
    EXPECT_GT(dark[1], total / 50);
    EXPECT_GT(differ, total / 50) << "the halves carry different marks";
    // The centre line crosses the middle of the page.
    const uint32_t cx = im.width / 2, cy = im.height / 2;
    // Probes the line a third of the way along it: down the middle column on a landscape page,
    // across the middle row on a portrait one.
    EXPECT_LT(im.At(landscape ? cx : im.width / 3, landscape ? im.height / 3 : cy)[0], 100);
  }
}

TEST_F(Tool, RenderWritesPngFilesAtTheResolution) {
  const std::string doc = dir.File("r.xdw");
  ASSERT_EQ(0, Xdwdoc("new " + Q(doc) + " A4P@50 A5L@40:colour").code);
  const std::string one = dir.File("one.png");
  // The option overrides the page's own 40 dpi.
  ToolRun r = Xdwdoc("render " + Q(doc) + " 2 " + Q(one) + " --dpi 80");
  ASSERT_EQ(0, r.code) << r.err;
  Png png;
  ASSERT_TRUE(ReadPngHeader(one, &png));
  EXPECT_EQ(Pixels(21000, 80), png.width);
  EXPECT_EQ(Pixels(14800, 80), png.height);
  EXPECT_EQ(2, png.colourType);
  // Pixels per metre are dpi / 0.0254, rounded: 80 gives 3149.6, hence 3150.
  EXPECT_EQ(3150u, png.pixelsPerMetre);  // 80 dpi

  const std::string all = dir.File("all");
  // Without --dpi each page is rendered at its own resolution, 50 and 40, and "all" makes the
  // target a folder of numbered files.
  r = Xdwdoc("render " + Q(doc) + " all " + Q(all));
  ASSERT_EQ(0, r.code) << r.err;
  ASSERT_TRUE(ReadPngHeader(all + "\\page-001.png", &png));
  EXPECT_EQ(Pixels(21000, 50), png.width);
  EXPECT_EQ(0, png.colourType);
  EXPECT_EQ(1969u, png.pixelsPerMetre);  // 50 dpi
  ASSERT_TRUE(ReadPngHeader(all + "\\page-002.png", &png));
  EXPECT_EQ(Pixels(21000, 40), png.width);
  EXPECT_FALSE(Exists(all + "\\page-003.png"));
}

TEST_F(Tool, ImageFilesBecomePagesOfTheirPhysicalSize) {
  const std::string doc = dir.File("src.xdw");
  ASSERT_EQ(0, Xdwdoc("new " + Q(doc) + " A5P@60:colour").code);
  const std::string png = dir.File("page.png");
  ASSERT_EQ(0, Xdwdoc("render " + Q(doc) + " 1 " + Q(png)).code);
  {
    Doc d(doc, XDW_OPEN_READ);
    RenderPage(d.Get(), 1, 60, true, dir.File("page.bmp"));
  }
  const std::string fromImages = dir.File("images.xdw");
  // The suffix @120 overrides the bitmap's 60 dpi: the same pixels at twice the resolution make a
  // page half as wide, 7400 instead of 14800.
  const ToolRun made = Xdwdoc("new " + Q(fromImages) + " " + Q(png) + " " + Q(dir.File("page.bmp") + "@120+c3"));
  ASSERT_EQ(0, made.code) << made.err;
  Doc d(fromImages, XDW_OPEN_READ);
  ASSERT_EQ(2, d.PageCount());
  const XDW_PAGE_INFO fromPng = d.Page(1), fromBmp = d.Page(2);
  // PNG stores whole pixels per metre, so 60 dpi becomes 2362, which is 59.99 dpi, and must still
  // come out as 60.
  EXPECT_EQ(60, fromPng.resolution);
  EXPECT_NEAR(14800, fromPng.width, 50);  // whole pixels at 60 dpi are 0.42 mm
  EXPECT_NEAR(21000, fromPng.height, 50);
  EXPECT_EQ(1, d.Colour(1));
  EXPECT_EQ(120, fromBmp.resolution);
  EXPECT_NEAR(7400, fromBmp.width, 25);
  EXPECT_EQ(3, fromBmp.compression);
}

TEST_F(Tool, WrongInputGivesOneLineOnStderrAndAFailingExit) {
  const std::string doc = dir.File("ok.xdw");
  ASSERT_EQ(0, Xdwdoc("new " + Q(doc) + " A4P@20 A4L@20").code);
  const std::string corrupt = dir.File("corrupt.xdw");
  // Neither a document nor an image, so it serves the wrong-input cases of both new and info.
  WriteFileBytes(corrupt, std::vector<uint8_t>(100, 'x'));
  const std::string out = dir.File("out.xdw");
  struct Case {
    std::string arguments;
    const char* mentions;
  };
  const Case cases[] = {
      {"", "no command"},
      {"shred " + Q(doc), "unknown command"},
      {"new " + Q(out), "at least one page"},
      {"new " + Q(out) + " A7Q", "A7Q"},
      {"new " + Q(out) + " A4P@5", "A4P@5"},
      {"new " + Q(out) + " A4P:blue", "A4P:blue"},
      {"new " + Q(out) + " A4P+cx", "A4P+cx"},
      {"new " + Q(out) + " " + Q(corrupt), "image"},
      {"new " + Q(dir.File("no folder\\out.xdw")) + " A4P@20", "cannot write"},
      {"info", "needs a document"},
      {"info " + Q(dir.File("missing.xdw")), "file not found"},
      {"info --json " + Q(corrupt), "not a document"},
      {"render " + Q(doc) + " 3 " + Q(dir.File("x.png")), "no page 3"},
      {"render " + Q(doc) + " 0 " + Q(dir.File("x.png")), "page number"},
      {"render " + Q(doc) + " 1 " + Q(dir.File("x.png")) + " --dpi 700", "--dpi"},
      {"render " + Q(doc) + " 1", "render needs"},
      {"render " + Q(dir.File("missing.xdw")) + " all " + Q(dir.File("all")), "file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun r = Xdwdoc(c.arguments);
    EXPECT_NE(0, r.code);
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_EQ(0u, r.err.find("xdwdoc: ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.mentions)) << r.err;
    EXPECT_EQ("", r.out);
  }
  // A failed new leaves neither the target nor the .~new file beside it.
  EXPECT_FALSE(Exists(out));
  EXPECT_FALSE(Exists(out + ".~new"));
  EXPECT_FALSE(Exists(dir.File("x.png")));
}

// One A3 page of an open document replaced by its halves: the calls and records,
// the work image file, and what each failure leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PageImageChopper.h"
#include "split_fixture.h"
#include "xdwapi.h"

namespace splittest {
namespace {

// Chops one page of an open document through dwPageImageChopper and checks its result, its printed
// line, the pages then seen through the same handle, and the work image file. One test injects a
// fault at each API call in turn, one reads the journal for call order and option records, and one
// passes a folder that is too long. In each, the document is made and opened before the faults or
// the journal begin, so the fault numbering and the journal start with the chopper's own calls.
// Nothing is saved, so page sizes must be read while the handle is open.
struct Size {
  int width;
  int height;
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Size; a
// mismatch then prints as 21000x29700 instead of raw bytes.
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }

// Sizes are in hundredths of a millimetre, so A4 at 210 x 297 mm is 21000 x 29700. Cutting the
// 42000 side of A3 in two gives 21000, which is why landscape A3 yields portrait A4 pages and
// portrait A3 yields landscape ones.
const Size kB5P = {18200, 25700}, kA4P = {21000, 29700}, kA4L = {29700, 21000},
           kA3L = {42000, 29700}, kA3P = {29700, 42000}, kLetterP = {21600, 27900};

// The document open for editing, as the splitter holds it while it chops.
class OpenDocument {
 public:
  explicit OpenDocument(const std::string& path) {
    XDW_OPEN_MODE mode = {sizeof(mode), XDW_OPEN_EDIT, 1};
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed open is only
    // recorded here and the test runs on.
    EXPECT_EQ(0, XDW_OpenDocumentHandle(path.c_str(), &handle_, &mode)) << path;
  }
  ~OpenDocument() {
    if (handle_ != nullptr) XDW_CloseDocumentHandle(handle_, nullptr);
  }
  OpenDocument(const OpenDocument&) = delete;
  OpenDocument& operator=(const OpenDocument&) = delete;
  XDW_DOCUMENT_HANDLE get() const { return handle_; }

  // Asks the open handle rather than the file, so changes that were never saved are seen. Pages
  // count from 1, and each record needs its size field set before the call.
  std::vector<Size> Sizes() const {
    XDW_DOCUMENT_INFO info = {};
    info.size = sizeof(info);
    EXPECT_EQ(0, XDW_GetDocumentInformation(handle_, &info));
    std::vector<Size> sizes;
    for (int page = 1; page <= info.pageCount; ++page) {
      XDW_PAGE_INFO p = {};
      p.size = sizeof(p);
      EXPECT_EQ(0, XDW_GetPageInformation(handle_, page, &p));
      sizes.push_back({p.width, p.height});
    }
    return sizes;
  }

 private:
  XDW_DOCUMENT_HANDLE handle_ = nullptr;
};

struct ChopCase {
  const char* what;
  const char* page2;  // the A3 page between a B5 and a Letter page
  int code;
  // Call name, "#" and the number of the call that fails, then the code it returns: "#2=-9" lets
  // the first insertion through and fails the second. An empty string injects nothing.
  const char* faults;
  int result;
  std::string line;  // "%s" stands for the work image path
  std::vector<Size> after;
  // A work image left by an earlier run, which must never be read as this page's.
  // The page colour is read before it is deleted, so that row starts without one.
  bool leftover = true;
};

TEST(PageImageChopper, EachOutcomeLeavesTheDocumentAsStatedAndNoWorkImage) {
  const ChopCase cases[] = {
      {"landscape A3 replaced", "A3L@100", 9, "", 0, "", {kB5P, kA4P, kA4P, kLetterP}},
      {"portrait A3 replaced", "A3P@100", 8, "", 0, "", {kB5P, kA4L, kA4L, kLetterP}},
      {"page colour not read", "A3L@100", 9, "XDW_GetPageColorInformation#1=-5", -5,
       "XDW_GetPageColorInformation error 0xfffffffb\n", {kB5P, kA3L, kLetterP}, false},
      {"conversion fails", "A3L@100", 9, "XDW_ConvertPageToImageFile#1=-6", -6,
       "XDW_ConvertPageToImageFile error 0xfffffffa [%s]\n", {kB5P, kA3L, kLetterP}},
      {"conversion fails after writing part of the image", "A3L@100", 9,
       "XDW_ConvertPageToImageFile#1=partial:-6", -6,
       "XDW_ConvertPageToImageFile error 0xfffffffa [%s]\n", {kB5P, kA3L, kLetterP}},
      {"page not deleted", "A3P@100", 8, "XDW_DeletePage#1=-7", -7,
       "XDW_DeletePage error 0xfffffff9\n", {kB5P, kA3P, kLetterP}},
      {"first insertion fails: the A3 page is gone", "A3L@100", 9,
       "XDW_CreateXdwFromImageFileAndInsertDocument#1=-8", -8,
       "XDW_CreateXdwFromImageFileAndInsertDocument 1 error 0xfffffff8\n", {kB5P, kLetterP}},
      {"second insertion fails: only the first half stands", "A3L@100", 9,
       "XDW_CreateXdwFromImageFileAndInsertDocument#2=-9", -9,
       "XDW_CreateXdwFromImageFileAndInsertDocument 2 error 0xfffffff7\n",
       {kB5P, kA4P, kLetterP}},
  };
  for (const ChopCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp(TempPath());
    const std::string doc = temp.File("doc.xdw");
    const std::string workImage = temp.Narrow() + "dwPageSplitWork.tmp";
    // The neighbours differ in size from each other and from A3 and A4, so a wrong page deleted or
    // a half put in the wrong place changes the list of sizes.
    MakeDocumentThroughTool(doc, {"B5P@100", c.page2, "LetterP@100"});
    OpenDocument document(doc);
    if (c.leftover) {
      FILE* f = std::fopen(workImage.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      std::fputs("stale", f);
      std::fclose(f);
    }
    std::string out;
    int result;
    {
      // The block ends the faults and the capture before the checks, so Sizes() runs without
      // injected failures and GoogleTest's own messages are not captured.
      Faults faults(c.faults);
      StdoutCapture capture;
      result = dwPageImageChopper(2, document.get(), c.code, 100, 1, 100, temp.Narrow().c_str());
      out = capture.Finish();
    }
    EXPECT_EQ(c.result, result);
    std::string line = c.line;
    const std::size_t at = line.find("%s");
    if (at != std::string::npos) line.replace(at, 2, workImage);
    EXPECT_EQ(line, out);
    // Nothing is rolled back: a failure before the deletion leaves the A3 page, a failed first
    // insertion leaves two pages, and a failed second one leaves three.
    EXPECT_EQ(c.after, document.Sizes());
    EXPECT_FALSE(FileExists(workImage));
  }
}

TEST(PageImageChopper, RecordsFollowThePageAndTheLayout) {
  struct RecordCase {
    const char* page;
    int code;
    int resolution;  // the page's resolution field handed in
    int zoom;
    // What the conversion must be given: resolution 0 becomes 400 and 1200 is held to 600, while
    // 100 and 300 pass unchanged. Colour is 1 for the ":colour" page and 2 for the others.
    int imageResolution, imageColour;
    int width, height, h1, v1, h2, v2;
  };
  const RecordCase cases[] = {
      {"A3L@100", 9, 0, 100, 400, 2, 21000, 29700, 1, 0, 2, 0},
      {"A3P@100:colour", 8, 100, 95, 100, 1, 29700, 21000, 0, 1, 0, 2},
      {"A3L@100", 9, 1200, 95, 600, 2, 21000, 29700, 1, 0, 2, 0},
      // Any code but landscape A3 is laid out as portrait A3.
      {"A3L@100", 24, 300, 100, 300, 2, 29700, 21000, 0, 1, 0, 2},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.page);
    TempFolder temp(TempPath());
    const std::string doc = temp.File("doc.xdw");
    MakeDocumentThroughTool(doc, {"A4P@100", c.page});
    OpenDocument document(doc);
    Journal journal;
    StdoutCapture capture;
    ASSERT_EQ(0, dwPageImageChopper(2, document.get(), c.code, c.resolution, 8, c.zoom,
                                    temp.Narrow().c_str()));
    EXPECT_EQ("", capture.Finish());

    const std::vector<Call> calls = journal.Calls();
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ("XDW_GetPageColorInformation", calls[0].name);
    EXPECT_EQ(2, calls[0].Int("page"));
    EXPECT_EQ("XDW_ConvertPageToImageFile", calls[1].name);
    EXPECT_EQ(2, calls[1].Int("page"));
    EXPECT_EQ(c.imageResolution, calls[1].Int("option.resolution"));
    EXPECT_EQ(c.imageColour, calls[1].Int("option.colour"));
    EXPECT_EQ("XDW_DeletePage", calls[2].name);
    EXPECT_EQ(2, calls[2].Int("page"));
    // The first half takes the number of the deleted page 2 and the second follows it, which keeps
    // the halves in reading order.
    const int positions[] = {2, 3};
    const int placements[][2] = {{c.h1, c.v1}, {c.h2, c.v2}};
    for (int i = 0; i < 2; ++i) {
      const Call& create = calls[3 + i];
      EXPECT_EQ("XDW_CreateXdwFromImageFileAndInsertDocument", create.name);
      EXPECT_EQ(positions[i], create.Int("position"));
      EXPECT_EQ(32, create.Int("option.size"));
      EXPECT_EQ(2, create.Int("option.sizing"));
      EXPECT_EQ(8, create.Int("option.compression"));
      EXPECT_EQ(c.zoom, create.Int("option.zoom"));
      EXPECT_EQ(c.width, create.Int("option.width"));
      EXPECT_EQ(c.height, create.Int("option.height"));
      EXPECT_EQ(placements[i][0], create.Int("option.horizontal"));
      EXPECT_EQ(placements[i][1], create.Int("option.vertical"));
    }
    // Both pages are made from the one image file, the work image of this folder.
    EXPECT_EQ(temp.Narrow() + "dwPageSplitWork.tmp", calls[1].fields.at("path"));
    EXPECT_EQ(calls[1].fields.at("path"), calls[3].fields.at("path"));
    EXPECT_EQ(calls[1].fields.at("path"), calls[4].fields.at("path"));
  }
}

TEST(PageImageChopper, FolderTooLongForTheWorkImagePathTouchesNothing) {
  TempFolder temp(TempPath());
  const std::string doc = temp.File("doc.xdw");
  MakeDocumentThroughTool(doc, {"A3L@100"});
  OpenDocument document(doc);
  // Three characters of drive, kMaxTempFolderLength - 3 letters and the final backslash make one
  // more than the limit: 240 + 1 = 241. The 19 characters of "dwPageSplitWork.tmp" and the
  // terminating null would then need 261, over MAX_PATH's 260.
  const std::string folder = "C:\\" + std::string(kMaxTempFolderLength - 3, 'a') + "\\";
  ASSERT_EQ(241u, folder.size());
  Journal journal;
  StdoutCapture capture;
  EXPECT_EQ(-1, dwPageImageChopper(1, document.get(), 9, 100, 1, 100, folder.c_str()));
  EXPECT_EQ("", capture.Finish());
  // Must come before Sizes(), whose own API calls would be entered in the journal.
  EXPECT_TRUE(journal.Calls().empty());
  EXPECT_EQ(std::vector<Size>{kA3L}, document.Sizes());
}

}  // namespace
}  // namespace splittest

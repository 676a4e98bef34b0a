// Splitting whole documents made by the document tool: the pages that come out, the
// page lines, the posted progress, the calls made, and every failure's outcome.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "PageSplitter.h"
#include "RunSignals.h"
#include "split_fixture.h"
#include "xdwapi_testing.h"

namespace splittest {
namespace {

// Runs dwSplitA3Pages on documents made by the document tool and judges each run by its return
// code, standard output, posted progress, journalled API calls and the document read back from
// disk. The fixture holds the folder, document path, progress window, cancel event and journal,
// and its Split() makes one run and checks what must hold after it. Table tests put several rows
// through one fixture, so its journal grows from row to row; a row either notes where its calls
// begin or opens an inner journal. Image tests render the original pages first, because the split
// overwrites the document.
const PageFacts kA4P100 = {21000, 29700, 100, 1, 0};
// The fields are width, height, resolution, compression code and colour. It differs from kA4P100
// only in resolution, since a half keeps the resolution of the page it came from.
const PageFacts kA4P127 = {21000, 29700, 127, 1, 0};

// At 127 dpi half an A3 edge (210 mm) is a whole 1050 pixels, so halves rendered at the
// pages' own resolution compare pixel for pixel with the halves of the original.
constexpr int kExactDpi = 127;

// Builds the whole expected line, so a test can compare the output byte for byte. The bytes are
// written as escapes to be independent of the source file's encoding; the last escape ends at "["
// because that is not a hexadecimal digit.
std::string PageLine(int page, int width, int height, int code) {
  // "ページ" in Shift-JIS, the bytes the line must carry in every code page.
  return "\x83\x79\x81\x5B\x83\x57[" + std::to_string(page) + "]-->Width=" +
         std::to_string(width) + " Height=" + std::to_string(height) +
         " size=" + std::to_string(code) + "\n";
}

class SplitA3Pages : public ::testing::Test {
 protected:
  struct Outcome {
    int result = 0;
    std::string out;
    std::vector<int> posted;
  };

  // One complete run. The default calls leave the splitter's behaviour alone; a test passes its
  // own to observe the pause between open attempts.
  Outcome Split(int zoom = 100, const PageSplitterCalls& calls = PageSplitterCalls()) {
    Outcome outcome;
    StdoutCapture capture;
    outcome.result = dwSplitA3Pages(doc_.c_str(), progress_.hwnd(), zoom, calls);
    // The capture ends before the first EXPECT below, because GoogleTest reports failures on
    // standard output and they would otherwise land in the captured text.
    outcome.out = capture.Finish();
    // Posted messages wait in the queue until Collect() dispatches them. A value that reached the
    // window sooner was sent, and shows up in delivered_early().
    outcome.posted = progress_.Collect();
    EXPECT_EQ(0, progress_.delivered_early()) << "progress must be posted, not sent";
    EXPECT_EQ(0, progress_.bad_lparams());
    EXPECT_EQ(0, XdwTest_OpenHandleCount()) << "the document must never be left open";
    return outcome;
  }

  // Every successful open is matched by exactly one close.
  void ExpectOneClosePerOpen() {
    int opened = 0;
    for (const Call& call : journal_.Calls())
      if (call.name == "XDW_OpenDocumentHandle" && call.result == 0) ++opened;
    // Closes are counted whatever they returned, so a close repeated after a failure would show
    // here, while opens that failed are left out because they gave no handle to close.
    EXPECT_EQ(opened, journal_.Count("XDW_CloseDocumentHandle"));
  }

  bool WorkImageLeft() const { return FileExists(temp_.File("dwPageSplitWork.tmp")); }

  // Declared first because doc_ is built from it, and destroyed last, so the folder is removed
  // after the journal, the event and the window are gone.
  TempFolder temp_{TempPath()};
  std::string doc_ = temp_.File("doc.xdw");
  ProgressWindow progress_;
  // Installed unsignalled, so a run is not cancelled unless a test puts another event in its place
  // for a while.
  CancelEvent cancel_{false};
  Journal journal_;
};

struct PageSetCase {
  const char* what;
  std::vector<std::string> pages;
  std::vector<std::string> lines;  // page lines without the leading word
  // The percentage is 100 * page / page count, rounded down, with the count as it stood before
  // that page was replaced. Three A3 pages give 1 of 3 = 33, then 3 of 4 = 75, then 5 of 5 = 100.
  // Pages that are not A3 post nothing.
  std::vector<int> posted;
  std::vector<PageFacts> after;
};

TEST_F(SplitA3Pages, ReplacesExactlyTheA3Pages) {
  // After a replacement the next page examined is two further on, past both halves, hence the
  // lines for pages 1, 3 and 5 in the first row. The tolerance is 1000 below the A3 size, bound
  // included: 29700 - 1000 = 28700 and 42000 - 1000 = 41000 still count as A3, but a width of
  // 28699 does not and gets code 24.
  const PageSetCase cases[] = {
      {"three A3 pages, landscape and portrait",
       {"A3L@100", "A3P@100", "A3L@100"},
       {"[1]-->Width=42000 Height=29700 size=9", "[3]-->Width=29700 Height=42000 size=8",
        "[5]-->Width=42000 Height=29700 size=9"},
       {33, 75, 100},
       {kA4P100, kA4P100, {29700, 21000, 100, 1, 0}, {29700, 21000, 100, 1, 0}, kA4P100,
        kA4P100}},
      {"an A3 page followed by an A4 page",
       {"A3L@100", "A4P@100"},
       {"[1]-->Width=42000 Height=29700 size=9", "[3]-->Width=21000 Height=29700 size=10"},
       {50},
       {kA4P100, kA4P100, kA4P100}},
      {"no A3 page: every page examined, the document still saved",
       {"A4P@100", "B4P@100", "LetterL@100"},
       {"[1]-->Width=21000 Height=29700 size=10", "[2]-->Width=25700 Height=36400 size=14",
        "[3]-->Width=27900 Height=21600 size=21"},
       {},
       {kA4P100, {25700, 36400, 100, 1, 0}, {27900, 21600, 100, 1, 0}}},
      {"the tolerance edge: replaced at the bound, kept just outside",
       {"28700x41000@100", "28699x42000@100"},
       {"[1]-->Width=28700 Height=41000 size=8", "[3]-->Width=28699 Height=42000 size=24"},
       {50},
       {{29700, 21000, 100, 1, 0}, {29700, 21000, 100, 1, 0}, {28699, 42000, 100, 1, 0}}},
      {"compression types map to the halves' codes; colour stays colour",
       {"A3L@100+c4", "A3L@100:colour+c5", "A3P@100+c11"},
       {"[1]-->Width=42000 Height=29700 size=9", "[3]-->Width=42000 Height=29700 size=9",
        "[5]-->Width=29700 Height=42000 size=8"},
       {33, 75, 100},
       {kA4P100, kA4P100, {21000, 29700, 100, 0, 1}, {21000, 29700, 100, 0, 1},
        {29700, 21000, 100, 8, 0}, {29700, 21000, 100, 8, 0}}},
  };
  for (const PageSetCase& c : cases) {
    SCOPED_TRACE(c.what);
    MakeDocumentThroughTool(doc_, c.pages);
    // The fixture's journal covers all the rows, so this marks where the calls of this row's run
    // start.
    const int callsBefore = static_cast<int>(journal_.Calls().size());
    const Outcome outcome = Split();
    EXPECT_EQ(0, outcome.result);
    std::string lines;
    for (const std::string& line : c.lines) lines += "\x83\x79\x81\x5B\x83\x57" + line + "\n";
    EXPECT_EQ(lines, outcome.out);
    EXPECT_EQ(c.posted, outcome.posted);
    EXPECT_EQ(c.after, ReadPages(doc_));
    EXPECT_FALSE(WorkImageLeft());
    const std::vector<Call> calls = journal_.Calls();
    // Guards the index below: without a new call, calls[callsBefore] would lie past the end.
    ASSERT_GT(calls.size(), static_cast<std::size_t>(callsBefore));
    EXPECT_EQ("XDW_OpenDocumentHandle", calls[callsBefore].name);
    // The save is expected directly before the final close in each row, the one without any A3
    // page included.
    EXPECT_EQ("XDW_SaveDocument", calls[calls.size() - 2].name);
    EXPECT_EQ("XDW_CloseDocumentHandle", calls.back().name);
    ExpectOneClosePerOpen();
  }
}

// Both halves of an A3 page are stored with the compression code its compression type
// stands for; a type with no code of its own gives the default.
TEST_F(SplitA3Pages, HalvesAreStoredWithTheCodeOfThePagesCompressionType) {
  // Types 0 to 3 and 8 to 10 keep their own number, 5 is stored as 0 and 11 as 8. The rest, 4, 6,
  // 7, 12 and the out-of-range -1, fall to the default 1.
  const struct {
    int type;
    int code;
  } cases[] = {
      {0, 0}, {1, 1}, {2, 2},   {3, 3},  {4, 1},  {5, 0},  {6, 1},
      {7, 1}, {8, 8}, {9, 9}, {10, 10}, {11, 8}, {12, 1}, {-1, 1},
  };
  std::vector<std::string> pages;
  for (const auto& c : cases) pages.push_back("A3L@100+c" + std::to_string(c.type));
  MakeDocumentThroughTool(doc_, pages);
  ASSERT_EQ(0, Split().result);
  const std::vector<PageFacts> after = ReadPages(doc_);
  // Fourteen A3 pages must give 28. It is an ASSERT because the loop below indexes the pages by
  // that count.
  ASSERT_EQ(after.size(), 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each page became two, so the halves of case i stand at 2i and 2i + 1: type 5 is case 5 and
    // its halves are entries 10 and 11, counted from zero.
    EXPECT_EQ(after[2 * i].compression, cases[i].code) << "type " << cases[i].type;
    EXPECT_EQ(after[2 * i + 1].compression, cases[i].code) << "type " << cases[i].type;
  }
}

TEST_F(SplitA3Pages, HalvesShowTheHalvesOfThePageImage) {
  MakeDocumentThroughTool(doc_, {"A3L@127", "A3P@127"});
  // Both originals must be rendered before the split, which replaces these pages in the same file.
  const Image landscape = RenderPage(doc_, 1, kExactDpi);
  const Image portrait = RenderPage(doc_, 2, kExactDpi);

  ASSERT_EQ(0, Split(100).result);
  ASSERT_EQ(4u, ReadPages(doc_).size());

  struct HalfCase {
    int page;
    const Image* original;
    Region shown;
    Region other;
  };
  // The landscape page becomes pages 1 and 2, which moves the portrait page's halves to 3 and 4.
  // Each row names the region the half must show and the one it must not.
  const HalfCase cases[] = {
      {1, &landscape, {0, 0, 0.5, 1}, {0.5, 0, 1, 1}},  // left half
      {2, &landscape, {0.5, 0, 1, 1}, {0, 0, 0.5, 1}},  // right half
      {3, &portrait, {0, 0, 1, 0.5}, {0, 0.5, 1, 1}},   // top half
      {4, &portrait, {0, 0.5, 1, 1}, {0, 0, 1, 0.5}},   // bottom half
  };
  for (const HalfCase& c : cases) {
    const Image half = RenderPage(doc_, c.page, kExactDpi);
    // A whole A4 page is compared with half of the A3 image. The bound can be as tight as half a
    // grey level because at this resolution the cut falls between two pixels.
    EXPECT_LT(RegionDifference(half, kWhole, *c.original, c.shown), 0.5) << "page " << c.page;
    // The two halves carry different marks, so the other half is far off.
    EXPECT_GT(RegionDifference(half, kWhole, *c.original, c.other), 10.0) << "page " << c.page;
  }
}

TEST_F(SplitA3Pages, LargerThanCentreHalvesOverlapAboutTheCentreLine) {
  MakeDocumentThroughTool(doc_, {"A3L@127"});
  const Image original = RenderPage(doc_, 1, kExactDpi);

  ASSERT_EQ(0, Split(95).result);
  ASSERT_EQ((std::vector<PageFacts>{kA4P127, kA4P127}), ReadPages(doc_));

  // At 95 % the 420 x 297 mm image is 399 x 282.15 mm: against the left (or right)
  // edge of a 210 mm page it shows 221.05 mm of the A3 page, centred vertically with
  // 7.425 mm of white above and below.
  const double top = 7.425 / 297, bottom = 1 - top;
  const Region onPage = {0, top, 1, bottom};
  const Image left = RenderPage(doc_, 1, kExactDpi);
  const Image right = RenderPage(doc_, 2, kExactDpi);
  // A 210 mm page shows 210 / 0.95 = 221.05 mm of the original. The left page runs from 0 to
  // 221.05 and the right one from 420 - 221.05 = 198.95 to 420, so they share about 22 mm around
  // the centre at 210. The bound is looser than for an unscaled split because the image has been
  // resampled.
  EXPECT_LT(RegionDifference(left, onPage, original, {0, 0, 221.05 / 420, 1}), 2.0);
  EXPECT_LT(RegionDifference(right, onPage, original, {198.95 / 420, 0, 1, 1}), 2.0);
  // Not the plain halves of a split at the centre.
  EXPECT_GT(RegionDifference(left, kWhole, original, {0, 0, 0.5, 1}), 6.0);
  EXPECT_GT(RegionDifference(right, kWhole, original, {0.5, 0, 1, 1}), 6.0);
  // Only the outer four fifths of the white band are measured, 0 to 0.02 of the height here and
  // 0.98 to 1 below, so that pixels blended at the image's edge do not darken the mean.
  EXPECT_GT(RegionMean(left, {0, 0, 1, top * 0.8}), 250.0);
  EXPECT_GT(RegionMean(right, {0, bottom + top * 0.2, 1, 1}), 250.0);

  int creations = 0;
  for (const Call& call : journal_.Calls()) {
    if (call.name == "XDW_CreateXdwFromImageFileAndInsertDocument") {
      EXPECT_EQ(95, call.Int("option.zoom"));
      ++creations;
    }
  }
  // Without this count the zoom check in the loop would also pass if no page had been created.
  EXPECT_EQ(2, creations);
}

TEST_F(SplitA3Pages, TenPagesWithALandscapeA3AtPageSeven) {
  std::vector<std::string> pages(10, "A4P@127");
  // Index 6 is page 7, as pages count from 1.
  pages[6] = "A3L@127";
  MakeDocumentThroughTool(doc_, pages);
  std::vector<Image> before;
  // Page 9 is left out, so the entries 0 to 3 stand for the old pages 6, 7, 8 and 10. The cases
  // below refer into this vector, so it must not grow after they are built.
  for (int page : {6, 7, 8, 10}) before.push_back(RenderPage(doc_, page, kExactDpi));

  const Outcome outcome = Split();
  ASSERT_EQ(0, outcome.result);
  // Page 7 of 10 gives 70, and the A4 pages add no values of their own.
  EXPECT_EQ(std::vector<int>{70}, outcome.posted);

  // Ten pages less the A3 page plus its two halves make eleven.
  EXPECT_EQ(std::vector<PageFacts>(11, kA4P127), ReadPages(doc_));
  struct PageCase {
    int page;
    const Image& original;
    Region shown;
  };
  // Pages after the split move up by one: old page 8 is now 9 and old page 10 is now 11, while
  // page 6 stays where it was.
  const PageCase cases[] = {
      {6, before[0], kWhole},
      {7, before[1], {0, 0, 0.5, 1}},
      {8, before[1], {0.5, 0, 1, 1}},
      {9, before[2], kWhole},
      {11, before[3], kWhole},
  };
  for (const PageCase& c : cases) {
    EXPECT_LT(RegionDifference(RenderPage(doc_, c.page, kExactDpi), kWhole, c.original, c.shown),
              0.5)
        << "page " << c.page;
  }
  // The page numbers drawn on the pages tell the old pages 8 and 10 apart.
  EXPECT_GT(RegionDifference(before[2], kWhole, before[3], kWhole), 0.5);
}

TEST_F(SplitA3Pages, EmptyDocumentIsSavedAndClosed) {
  MakeDocumentThroughTool(doc_, {});
  const Outcome outcome = Split();
  EXPECT_EQ(0, outcome.result);
  EXPECT_EQ("", outcome.out);
  EXPECT_TRUE(outcome.posted.empty());
  // With a page count of 0 no page is asked for, yet the document is still saved before it is
  // closed.
  EXPECT_EQ((std::vector<std::string>{"XDW_OpenDocumentHandle", "XDW_GetDocumentInformation",
                                      "XDW_SaveDocument", "XDW_CloseDocumentHandle"}),
            journal_.Names());
  EXPECT_TRUE(ReadPages(doc_).empty());
}

TEST_F(SplitA3Pages, CancelIsSeenOnlyWhenTheEventIsSignalled) {
  struct CancelCase {
    const char* what;
    bool event;
    bool signalled;
    int result;
  };
  const CancelCase cases[] = {
      {"signalled before the first page", true, true, 1},
      {"not signalled", true, false, 0},
      {"no event: the failed wait is not a cancel", false, false, 0},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Made afresh for each row, because a run that is not cancelled replaces the A3 page in the
    // file.
    MakeDocumentThroughTool(doc_, {"A3L@100", "A4P@100"});
    const std::string bytes = FileBytes(doc_);
    const int callsBefore = static_cast<int>(journal_.Calls().size());
    Outcome outcome;
    if (c.event) {
      // Takes the place of the fixture's unsignalled event until the end of this block, so Split()
      // has to be called inside it.
      CancelEvent event(c.signalled);
      outcome = Split();
    } else {
      // Leaves the run with no event at all, hiding the fixture's; it too must live until Split()
      // has returned.
      const RunCancelScope none(nullptr);
      outcome = Split();
    }
    EXPECT_EQ(c.result, outcome.result);
    std::vector<std::string> names = journal_.Names();
    // Drops the calls of earlier rows, so that the exact list below covers this run alone.
    names.erase(names.begin(), names.begin() + callsBefore);
    if (c.result == 1) {
      EXPECT_EQ("", outcome.out);
      EXPECT_TRUE(outcome.posted.empty());
      // The cancel is noticed after the page count is read but before page 1 is looked at: there
      // is no page information call and no save, only the close.
      EXPECT_EQ((std::vector<std::string>{"XDW_OpenDocumentHandle",
                                          "XDW_GetDocumentInformation",
                                          "XDW_CloseDocumentHandle"}),
                names);
      EXPECT_EQ(bytes, FileBytes(doc_));
    } else {
      EXPECT_EQ(std::vector<int>{50}, outcome.posted);
      EXPECT_EQ(3u, ReadPages(doc_).size());
    }
    ExpectOneClosePerOpen();
  }
}

TEST_F(SplitA3Pages, OpenIsTriedFiveTimesThenReported) {
  MakeDocumentThroughTool(doc_, {"A3L@100"});
  const std::string bytes = FileBytes(doc_);
  // A sixth attempt would succeed, so the count of attempts shows in the result; the
  // fifth failure has a code of its own, the one to be reported.
  Faults faults("XDW_OpenDocumentHandle#1-4=-32;XDW_OpenDocumentHandle#5=-33");
  std::vector<DWORD> pauses;
  PageSplitterCalls counted;
  // Stands in for the real wait, so the test records the requested pauses without spending five
  // seconds on them.
  counted.openRetryPause = [&pauses](DWORD milliseconds) { pauses.push_back(milliseconds); };
  const Outcome outcome = Split(100, counted);

  // The first four failures return -32 and the fifth -33, so the result shows that the last code
  // is the one kept. In the printed line -33 appears as its 32-bit pattern 0xffffffdf.
  EXPECT_EQ(-33, outcome.result);
  EXPECT_EQ("XDW_OpenDocumentHandle error 0xffffffdf\n", outcome.out);
  // Exactly five opens and nothing else: a document that never opened gets no close.
  EXPECT_EQ(std::vector<std::string>(5, "XDW_OpenDocumentHandle"), journal_.Names());
  for (const Call& call : journal_.Calls()) {
    EXPECT_EQ(12, call.Int("mode.size"));
    EXPECT_EQ(1, call.Int("mode.mode"));
    EXPECT_EQ(1, call.Int("mode.option"));
  }
  // A pause of a second after each of the five failures.
  EXPECT_EQ(std::vector<DWORD>(5, 1000), pauses);
  EXPECT_EQ(bytes, FileBytes(doc_));
}

struct FailureCase {
  const char* what;
  std::vector<std::string> pages;
  // Calls are numbered over the whole run, not per page. The first A3 page uses insertions 1 and
  // 2, so "#3" is the first insertion for the second A3 page.
  const char* faults;
  int result;
  std::string out;
  std::vector<int> posted;
  int saveCalls;
  bool changed;  // the document on disk afterwards
};

TEST_F(SplitA3Pages, FailuresCloseTheDocumentAndReturnTheCode) {
  const std::string a3Line = PageLine(1, 42000, 29700, 9);
  // Progress and page lines written before the failure stand. In the chopper row the first A3 page
  // has been replaced and 50 posted, but without a save the file keeps its old bytes. A chopper
  // failure prints two lines, the failed call's and then the splitter's.
  const FailureCase cases[] = {
      {"document information not read", {"A3L@100"}, "XDW_GetDocumentInformation#1=-9", -9,
       "XDW_GetDocumentInformation error 0xfffffff7\n", {}, 0, false},
      {"page information of page 2 not read", {"A4P@100", "A3L@100"},
       "XDW_GetPageInformation#2=-10", -10,
       PageLine(1, 21000, 29700, 10) + "XDW_GetPageInformation error 0xfffffff6\n", {}, 0,
       false},
      {"the chopper fails on the second A3 page", {"A3L@100", "A3L@100"},
       "XDW_CreateXdwFromImageFileAndInsertDocument#3=-7", -7,
       a3Line + PageLine(3, 42000, 29700, 9) +
           "XDW_CreateXdwFromImageFileAndInsertDocument 1 error 0xfffffff9\n"
           "dwPageImageChopper error 0xfffffff9\n",
       {50}, 0, false},
      {"the save fails", {"A3L@100"}, "XDW_SaveDocument#1=-11", -11,
       a3Line + "XDW_SaveDocument error 0xfffffff5\n", {100}, 1, false},
      {"the close after a good save fails", {"A3L@100"}, "XDW_CloseDocumentHandle#1=-13", -13,
       a3Line + "XDW_CloseDocumentHandle error 0xfffffff3\n", {100}, 1, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    MakeDocumentThroughTool(doc_, c.pages);
    const std::vector<PageFacts> before = ReadPages(doc_);
    const std::string bytes = FileBytes(doc_);
    // An inner journal takes over from the fixture's, so the counts below belong to this row only.
    Journal journal;
    Outcome outcome;
    {
      // The faults end with this block, before the document is read back.
      Faults faults(c.faults);
      outcome = Split();
    }
    const int closes = journal.Count("XDW_CloseDocumentHandle");
    EXPECT_EQ(c.result, outcome.result);
    EXPECT_EQ(c.out, outcome.out);
    EXPECT_EQ(c.posted, outcome.posted);
    EXPECT_EQ(c.saveCalls, journal.Count("XDW_SaveDocument"));
    EXPECT_EQ(1, journal.Count("XDW_OpenDocumentHandle"));
    EXPECT_EQ(1, closes);
    EXPECT_FALSE(WorkImageLeft());
    // Once the save has succeeded the halves are on disk, even though the run reports the failed
    // close.
    if (c.changed) {
      EXPECT_EQ((std::vector<PageFacts>{kA4P100, kA4P100}), ReadPages(doc_));
    } else {
      EXPECT_EQ(bytes, FileBytes(doc_));
    }
  }
}

// Every way out after a successful open goes through exactly one close of the handle the
// open gave, whether that close fails and whatever the handle's value: a failed close is
// written and never repeated, and the way out's own result stands.
TEST_F(SplitA3Pages, EveryWayOutClosesTheOpenedHandleExactlyOnce) {
  const std::string a3Line = PageLine(1, 42000, 29700, 9);
  const std::string closeLine = "XDW_CloseDocumentHandle error 0xfffffff3\n";
  struct WayOut {
    const char* what;
    const char* faults;
    bool cancel;
    int result;  // with a close that succeeds
    std::string out;
  } waysOut[] = {
      {"after a save", "", false, 0, a3Line},
      {"on a cancel", "", true, 1, ""},
      {"document information not read", "XDW_GetDocumentInformation#1=-9", false, -9,
       "XDW_GetDocumentInformation error 0xfffffff7\n"},
      {"page information not read", "XDW_GetPageInformation#1=-10", false, -10,
       "XDW_GetPageInformation error 0xfffffff6\n"},
      {"the chopper fails", "XDW_DeletePage#1=-7", false, -7,
       a3Line + "XDW_DeletePage error 0xfffffff9\ndwPageImageChopper error 0xfffffff9\n"},
      {"the save fails", "XDW_SaveDocument#1=-11", false, -11,
       a3Line + "XDW_SaveDocument error 0xfffffff5\n"},
  };
  // Six ways out, each with a good and a failing close and with an ordinary and a zero handle,
  // make 24 runs.
  for (const WayOut& way : waysOut) {
    for (bool closeFails : {false, true}) {
      for (bool zeroHandle : {false, true}) {
        SCOPED_TRACE(std::string(way.what) + (closeFails ? ", the close fails" : "") +
                     (zeroHandle ? ", the handle's value is 0" : ""));
        MakeDocumentThroughTool(doc_, {"A3L@100"});
        Journal journal;
        Outcome outcome;
        {
          std::string faults = way.faults;
          // The semicolon separates two entries and is needed only when the way out has a fault of
          // its own. The std::string is what makes the + legal, as two literals cannot be added.
          if (closeFails) faults += (faults.empty() ? "" : ";") + std::string("XDW_CloseDocumentHandle#1=-13");
          Faults injected(faults.c_str());
          // The open succeeds but hands out a handle whose value is 0. A splitter that took null
          // to mean "not open" would skip the close, and the count below would be 0.
          if (zeroHandle) XdwTest_HandOutZeroHandle();
          CancelEvent event(way.cancel);
          outcome = Split();
        }
        // After a save the close's own result is the split's.
        const int expected = closeFails && way.result == 0 ? -13 : way.result;
        EXPECT_EQ(expected, outcome.result);
        EXPECT_EQ(way.out + (closeFails ? closeLine : ""), outcome.out);
        const std::vector<Call> calls = journal.Calls();
        ASSERT_FALSE(calls.empty());
        ASSERT_EQ("XDW_OpenDocumentHandle", calls.front().name);
        const std::string handle = calls.front().fields.at("handle");
        // The journal writes a handle of value 0 as "null", which confirms that the zero handle
        // really was in use for this run.
        EXPECT_EQ(zeroHandle, handle == "null") << handle;
        EXPECT_EQ(1, journal.Count("XDW_CloseDocumentHandle"));
        EXPECT_EQ("XDW_CloseDocumentHandle", calls.back().name);
        EXPECT_EQ(handle, calls.back().fields.at("handle"));
      }
    }
  }
}

TEST_F(SplitA3Pages, TemporaryFolderLongerThanTheWorkImagePathAllows) {
  struct LengthCase {
    std::size_t length;
    int result;
  };
  // 240 characters, the last a backslash, leave room for "dwPageSplitWork.tmp" within
  // MAX_PATH; 241 do not.
  const LengthCase cases[] = {{240, 0}, {241, -1}, {250, -1}};
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.length);
    // This folder becomes the process's temporary folder for the row in place of the fixture's, so
    // the splitter meets the chosen length when it asks Windows for the path.
    TempFolder temp(TempPath(c.length));
    char folder[MAX_PATH + 1];
    // GetTempPathA returns the length without the terminating null, so this proves the folder has
    // exactly the length under test before the splitter runs.
    ASSERT_EQ(c.length, GetTempPathA(sizeof(folder), folder));
    // The document lies outside the folder under test.
    const std::string& doc = doc_;
    MakeDocumentThroughTool(doc, {"A3L@100"});
    const std::string bytes = FileBytes(doc);
    Journal journal;
    StdoutCapture capture;
    const int result = dwSplitA3Pages(doc.c_str(), progress_.hwnd(), 100);
    const std::string out = capture.Finish();
    EXPECT_EQ(c.result, result);
    // At 240 the work image path takes 240 + 19 characters and a null, exactly 260. At 241 the run
    // ends with -1 before the document is opened, so there is no output, call or progress, and the
    // file is unchanged.
    if (c.result == 0) {
      EXPECT_EQ(2u, ReadPages(doc).size());
      EXPECT_EQ(std::vector<int>{100}, progress_.Collect());
    } else {
      EXPECT_EQ("", out);
      EXPECT_TRUE(journal.Names().empty()) << "nothing may be opened";
      EXPECT_EQ(bytes, FileBytes(doc));
      EXPECT_TRUE(progress_.Collect().empty());
    }
    EXPECT_FALSE(FileExists(temp.File("dwPageSplitWork.tmp")));
  }
}

}  // namespace
}  // namespace splittest

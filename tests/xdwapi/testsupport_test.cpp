// Fault injection and the journal: faults numbered per call name, failing with their
// code and doing nothing else (but a conversion failed part-way, which leaves half of its
// image), holds that keep a call waiting until released,
// malformed entries ignored with one report; journal lines
// naming each call with its arguments, records, duration and result, whole even when several
// processes append to one journal at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "Owners.h"
#include "fixtures.h"

using namespace xdwtest;

namespace {

// Drives the XDW calls while faults, holds or a journal are switched on through the XdwTest_
// functions, then compares results, call counts, page counts and journal text with what was asked
// for. The fixture gives each test a fresh two-page document and a bitmap of its first page.
// Faults and the journal live outside the fixture object, so both are switched off when a test
// ends. Separate processes, started as xdwdoc.exe, get the same settings through environment
// variables.
class TestSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDocument(path, {{21000, 29700, 20, false, 1, 1}, {42000, 29700, 20, true, 1, 2}});
    Doc doc(path, XDW_OPEN_READ);
    RenderPage(doc.Get(), 1, 20, false, image);
    XdwTest_SetFaults(nullptr);
  }
  void TearDown() override {
    // gtest runs this even after a failed ASSERT and before the members are destroyed, so the
    // journal is let go first.
    XdwTest_SetFaults(nullptr);
    XdwTest_SetJournal(nullptr);
  }
  // Declared first because path and image call dir.File in their initialisers, and members are
  // initialised in order of declaration.
  TempFolder dir;
  const std::string path = dir.File("doc.xdw");
  const std::string image = dir.File("page.bmp");
};

}  // namespace

TEST_F(TestSupport, FaultsFailTheNumberedCallsOfTheirNameAndDoNothingElse) {
  const std::string other = dir.File("other.xdw");
  MakeDocument(other, {{10000, 10000, 20, false, 1, 0}});
  // The result is the number of entries ignored, here 0. Semicolons part the entries, a number may
  // be a range, and a code may be decimal or hexadecimal; the second one is expected below as
  // XDW_E_SHARING.
  EXPECT_EQ(0, XdwTest_SetFaults("XDW_DeletePage#2-3=-7; XDW_GetPageInformation#2=0x80070020"));
  Doc doc(path);
  ASSERT_NE(nullptr, doc.Get());
  {
    Doc calls(other, XDW_OPEN_READ);  // calls of other names
    EXPECT_EQ(1, calls.PageCount());
  }
  // Traced from 2 pages: call 1 leaves 1, calls 2 and 3 fail and leave 1, call 4 leaves 0 and so
  // is the one that needs a new page put in.
  const int expected[] = {0, -7, -7, 0};
  int pages = 2;
  for (int call = 1; call <= 4; ++call) {
    SCOPED_TRACE(call);
    const int rc = XDW_DeletePage(doc.Get(), 1, nullptr);
    EXPECT_EQ(expected[call - 1], rc);
    if (rc == 0) --pages;
    EXPECT_EQ(pages, doc.PageCount());
    if (pages == 0) {
      XDW_CREATE_OPTION o{32, XDW_SIZE_GIVEN, 1, 100, 21000, 29700, 1, 0};
      ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 1, image.c_str(), &o, nullptr));
      pages = 1;
    }
  }
  // Failed calls take a number too: 4 are counted although only 2 deleted a page.
  EXPECT_EQ(4, XdwTest_CallCount("XDW_DeletePage"));

  XDW_PAGE_INFO info{};
  info.size = sizeof info;
  EXPECT_EQ(0, XDW_GetPageInformation(doc.Get(), 1, &info));
  XDW_PAGE_INFO untouched{};
  untouched.size = sizeof untouched;
  EXPECT_EQ(XDW_E_SHARING, XDW_GetPageInformation(doc.Get(), 1, &untouched));
  EXPECT_EQ(0, untouched.width) << "a failing call writes nothing";

  // Restarting the numbering makes the same calls fail again.
  EXPECT_EQ(0, XdwTest_ResetCounters());
  EXPECT_EQ(0, XdwTest_CallCount("XDW_DeletePage"));
  // The one page left gets a second, so deletion 1 can succeed and deletion 2 still has a page to
  // delete; its -7 then comes from the fault, which outlived the reset.
  XDW_CREATE_OPTION o{32, XDW_SIZE_GIVEN, 1, 100, 21000, 29700, 1, 0};
  ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 1, image.c_str(), &o, nullptr));
  EXPECT_EQ(0, XDW_DeletePage(doc.Get(), 1, nullptr));
  EXPECT_EQ(-7, XDW_DeletePage(doc.Get(), 1, nullptr));
}

// Faults the first use of each listed call, then repeats the same call, which must run. Opening is
// not in the table because each round needs an open document;
// FaultedOpenWritesNoHandleAndHoldsNothing covers it.
TEST_F(TestSupport, EveryCallCanBeFaulted) {
  struct Case {
    const char* name;
    DocumentCall call;
  };
  const std::string img = image;
  const XDW_CREATE_OPTION a4{32, XDW_SIZE_GIVEN, 1, 100, 21000, 29700, 1, 0};
  const Case cases[] = {
      {"XDW_GetDocumentInformation",
       {Target::kDocumentInfo, 1, sizeof(XDW_DOCUMENT_INFO), false, {}, {}, ""}},
      {"XDW_GetPageInformation", {Target::kPageInfo, 1, sizeof(XDW_PAGE_INFO), false, {}, {}, ""}},
      {"XDW_GetPageColorInformation",
       {Target::kColourInfo, 1, sizeof(XDW_PAGE_COLOR_INFO), false, {}, {}, ""}},
      {"XDW_ConvertPageToImageFile",
       {Target::kRender, 1, 0, false, {12, 20, XDW_IMAGE_GREY}, {}, ".2"}},
      {"XDW_DeletePage", {Target::kDelete, 1, 0, false, {}, {}, ""}},
      {"XDW_CreateXdwFromImageFileAndInsertDocument", {Target::kCreate, 1, 0, false, {}, a4, ""}},
      {"XDW_SaveDocument", {Target::kSave, 1, 0, false, {}, {}, ""}},
      {"XDW_CloseDocumentHandle", {Target::kClose, 1, 0, false, {}, {}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round sets its own list, which starts the numbering again, so #1 means the call made
    // through MakeCall below and not an earlier one of that name.
    ASSERT_EQ(0, XdwTest_SetFaults((std::string(c.name) + "#1=-77").c_str()));
    // A page deleted or inserted in one round is never saved, so the next one opens with 2 pages
    // again.
    Doc doc(path);
    EXPECT_EQ(-77, MakeCall(c.call, doc.Get(), img));
    // A close releases the handle whatever it reports, as most handle APIs do, so a
    // second close finds none; any other faulted call leaves everything as it was.
    const bool close = c.call.target == Target::kClose;
    if (!close) {
      EXPECT_EQ(2, doc.PageCount());
    }
    EXPECT_FALSE(Exists(img + ".2")) << "a faulted render writes no image";
    EXPECT_EQ(close ? 0 : 1, XdwTest_OpenHandleCount());
    EXPECT_EQ(close ? XDW_E_BAD_HANDLE : 0, MakeCall(c.call, doc.Get(), img))
        << "the second call runs";
    XdwTest_SetFaults(nullptr);
    // The render case's second call has written this file; left in place, it would fail the Exists
    // check of the next round.
    DeleteFileA((img + ".2").c_str());
  }
}

// A conversion failed part-way leaves the first half of the image it was writing, and
// its code; the next conversion writes the whole image again.
TEST_F(TestSupport, APartialConversionLeavesHalfOfItsImageAndFails) {
  Doc doc(path, XDW_OPEN_READ);
  XDW_IMAGE_OPTION io{12, 20, XDW_IMAGE_COLOUR};
  const std::string whole = dir.File("whole.bmp"), part = dir.File("part.bmp");
  ASSERT_EQ(0, XDW_ConvertPageToImageFile(doc.Get(), 2, whole.c_str(), &io));
  const std::vector<uint8_t> image = ReadFileBytes(whole);
  ASSERT_FALSE(image.empty());
  ASSERT_EQ(0, XdwTest_SetFaults("XDW_ConvertPageToImageFile#1=partial:-7"));
  EXPECT_EQ(-7, XDW_ConvertPageToImageFile(doc.Get(), 2, part.c_str(), &io));
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + image.size() / 2),
            ReadFileBytes(part));
  EXPECT_EQ(0, XDW_ConvertPageToImageFile(doc.Get(), 2, part.c_str(), &io));
  EXPECT_EQ(image, ReadFileBytes(part));
}

TEST_F(TestSupport, AHandleOfValueZeroIsADocumentLikeAnyOther) {
  EXPECT_EQ(0, XdwTest_HandOutZeroHandle());
  // Starts as 1 so that the null seen after the open must have been written by the call.
  XDW_DOCUMENT_HANDLE zero = reinterpret_cast<XDW_DOCUMENT_HANDLE>(1);
  XDW_OPEN_MODE mode{sizeof mode, XDW_OPEN_EDIT, 1};
  ASSERT_EQ(0, XDW_OpenDocumentHandle(path.c_str(), &zero, &mode));
  EXPECT_EQ(nullptr, zero);
  XDW_DOCUMENT_INFO info = Sized<XDW_DOCUMENT_INFO>(sizeof(XDW_DOCUMENT_INFO));
  EXPECT_EQ(0, XDW_GetDocumentInformation(zero, &info));
  EXPECT_EQ(2, info.pageCount);
  Doc next(path, XDW_OPEN_READ);
  EXPECT_NE(nullptr, next.Get()) << "only one open hands out 0";
  EXPECT_EQ(0, XDW_CloseDocumentHandle(zero, nullptr));
  EXPECT_EQ(XDW_E_BAD_HANDLE, XDW_CloseDocumentHandle(zero, nullptr));
}

TEST_F(TestSupport, FaultedOpenWritesNoHandleAndHoldsNothing) {
  EXPECT_EQ(0, XdwTest_SetFaults("XDW_OpenDocumentHandle#1-2=-32"));
  for (int call = 1; call <= 2; ++call) {
    XDW_DOCUMENT_HANDLE h = nullptr;
    XDW_OPEN_MODE mode{sizeof mode, XDW_OPEN_EDIT, 1};
    EXPECT_EQ(-32, XDW_OpenDocumentHandle(path.c_str(), &h, &mode));
    EXPECT_EQ(nullptr, h);
  }
  EXPECT_EQ(0, XdwTest_OpenHandleCount());
  Doc doc(path);
  EXPECT_NE(nullptr, doc.Get()) << "the third open runs normally";
}

TEST_F(TestSupport, SaveFailedByAFaultLeavesTheOldDocumentReadable) {
  const std::vector<uint8_t> original = ReadFileBytes(path);
  EXPECT_EQ(0, XdwTest_SetFaults("XDW_SaveDocument#1=-5"));
  {
    // The inner scope closes the document before its bytes are read, so the comparison covers what
    // closing does to the file as well as the failed save.
    Doc doc(path);
    ASSERT_EQ(0, XDW_DeletePage(doc.Get(), 1, nullptr));
    EXPECT_EQ(-5, XDW_SaveDocument(doc.Get(), nullptr));
  }
  EXPECT_EQ(original, ReadFileBytes(path));
  Doc doc(path, XDW_OPEN_READ);
  EXPECT_EQ(2, doc.PageCount());
  // At 20 dpi a width of 42000 hundredths of a millimetre is about 331 pixels (42000 × 20 / 2540),
  // against about 165 for page 1, so the width shows that page 2 is still in its place.
  const Image page = RenderPage(doc.Get(), 2, 20, true, dir.File("check.bmp"));
  EXPECT_EQ(Pixels(42000, 20), page.width);
}

TEST_F(TestSupport, MalformedFaultEntriesAreIgnored) {
  const char* const malformed[] = {
      "XDW_DeletePage",         "XDW_DeletePage=-7",    "XDW_DeletePage#=-7",
      "XDW_DeletePage#0=-7",    "XDW_DeletePage#3-2=-7", "XDW_DeletePage#1-=-7",
      "XDW_DeletePage#1=",      "XDW_DeletePage#1=abc", "XDW_DeletePage#1=0",
      "XDW_DeletePage#x=-7",    "XDW_Delete#1=-7",      "#1=-7",
      "XDW_DeletePage#1=-7x",   "XDW_DeletePage#1=99999999999",
      "XDW_DeletePage#1=hold",  "XDW_DeletePage#1=hold:", "XDW_DeletePage#1=hold:a\\b",
      // Only the conversion writes a file that part of could be left.
      "XDW_DeletePage#1=partial:-7", "XDW_ConvertPageToImageFile#1=partial:",
      "XDW_ConvertPageToImageFile#1=partial:0", "XDW_ConvertPageToImageFile#1=partial:hold:a",
  };
  for (const char* entry : malformed) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(1, XdwTest_SetFaults(entry));
    Doc doc(path);
    EXPECT_EQ(0, XDW_DeletePage(doc.Get(), 1, nullptr));
  }
  // Good entries beside a bad one still count.
  EXPECT_EQ(2, XdwTest_SetFaults(";bad;XDW_DeletePage#1=-9;;also bad"));
  Doc doc(path);
  EXPECT_EQ(-9, XDW_DeletePage(doc.Get(), 1, nullptr));
}

// How long a held call is watched for not returning: a call that ignored its hold would
// have returned long before on an idle machine (a busy one may hide such a fault, but
// never fails a working hold).
constexpr int kStillHeldMs = 300;

// A held call waits at its start until released, then runs as it would have: alone it
// does its work, beside a failing entry it fails. Calls before and after it run freely.
TEST_F(TestSupport, AHeldCallWaitsUntilReleasedThenRunsAsItWouldHave) {
  // Page counts traced: 2 in the document, 3 after the insertion, 2 after the first deletion, then
  // 1 if the held deletion works or still 2 if it fails.
  const struct {
    const char* extra;  // another entry for the same call
    int result;
    int pagesAfter;
  } cases[] = {{"", 0, 1}, {";XDW_DeletePage#2=-7", -7, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    testkit::Hold hold;
    ASSERT_EQ(0, XdwTest_SetFaults((hold.Entry("XDW_DeletePage", 2) + c.extra).c_str()));
    Doc doc(path);
    XDW_CREATE_OPTION o{32, XDW_SIZE_GIVEN, 1, 100, 21000, 29700, 1, 0};
    ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 1, image.c_str(), &o, nullptr));
    EXPECT_EQ(0, XDW_DeletePage(doc.Get(), 1, nullptr)) << "the first call is not held";
    // Starts at 1, which is neither expected result, so 1 means that the thread has not come back
    // yet.
    std::atomic<int> result{1};
    // The held call blocks its thread, so it gets one of its own; the test's thread has to stay
    // free to check and release it.
    std::thread call([&] { result = XDW_DeletePage(doc.Get(), 1, nullptr); });
    ASSERT_TRUE(hold.WaitUntilHeld());
    // Other calls go on while one is held; it stays held however long that takes.
    EXPECT_EQ(2, doc.PageCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(kStillHeldMs));
    EXPECT_EQ(1, result.load()) << "the held call returned before its release";
    EXPECT_EQ(2, doc.PageCount());
    hold.Release();
    call.join();
    EXPECT_EQ(c.result, result.load());
    EXPECT_EQ(c.pagesAfter, doc.PageCount());
    XDW_PAGE_INFO info = Sized<XDW_PAGE_INFO>(sizeof(XDW_PAGE_INFO));
    EXPECT_EQ(0, XDW_GetPageInformation(doc.Get(), 1, &info)) << "the next call is not held";
  }
}

TEST_F(TestSupport, FaultsFromTheEnvironmentReachAnotherProcess) {
  const std::string tool = BesideThisProgram("xdwdoc.exe");
  std::string out, err;
  EXPECT_EQ(1, RunProcess("\"" + tool + "\" info \"" + path + "\"",
                          {"XDWAPI_FAULTS=XDW_OpenDocumentHandle#1-5=-32"}, &out, &err));
  EXPECT_NE(std::string::npos, err.find("-32")) << err;
  // The second page's information fails; malformed entries are reported once each.
  EXPECT_EQ(1, RunProcess("\"" + tool + "\" info \"" + path + "\"",
                          {"XDWAPI_FAULTS=nonsense;XDW_GetPageInformation#2=-7"}, &out, &err));
  EXPECT_NE(std::string::npos, err.find("\"nonsense\"")) << err;
  // The first and the last place found are the same only if the word occurs once.
  EXPECT_EQ(err.find("nonsense"), err.rfind("nonsense")) << err;
  EXPECT_NE(std::string::npos, err.find("-7")) << err;
  EXPECT_EQ(0, RunProcess("\"" + tool + "\" info \"" + path + "\"", {"XDWAPI_FAULTS=nonsense"}, &out, &err));
  EXPECT_NE(std::string::npos, out.find("2 pages")) << out;

  // A hold reaches the other process too: its call waits until this test releases it.
  testkit::Hold hold;
  std::atomic<int> exitCode{-100};
  // RunProcess returns the exit code and so blocks until the tool ends, hence the second thread.
  // That thread also fills out and err, which are not read again until after the join.
  std::thread run([&] {
    exitCode = RunProcess("\"" + tool + "\" info \"" + path + "\"",
                          {"XDWAPI_FAULTS=" + hold.Entry("XDW_GetPageInformation", 2)}, &out, &err);
  });
  EXPECT_TRUE(hold.WaitUntilHeld());
  std::this_thread::sleep_for(std::chrono::milliseconds(kStillHeldMs));
  EXPECT_EQ(-100, exitCode.load()) << "the tool ended while its call was held";
  hold.Release();
  run.join();
  EXPECT_EQ(0, exitCode.load()) << err;
  EXPECT_NE(std::string::npos, out.find("2 pages")) << out;
}

TEST_F(TestSupport, JournalNamesEveryCallWithArgumentsRecordsDurationAndResult) {
  const std::string journal = dir.File("journal.txt");
  XdwTest_SetJournal(journal.c_str());
  XdwTest_SetFaults("XDW_DeletePage#2=-7");
  {
    // The document closes at the end of this scope, while the journal is still on, which gives the
    // tenth and last line.
    Doc doc(path);
    doc.PageCount();
    doc.Page(2);
    doc.Colour(2);
    XDW_IMAGE_OPTION io{12, 20, XDW_IMAGE_COLOUR};
    XDW_ConvertPageToImageFile(doc.Get(), 2, image.c_str(), &io);
    // Deletion 1 takes page 2 away; deletion 2 is faulted, so page 1 stays and position 2 below is
    // the place just after it.
    XDW_DeletePage(doc.Get(), 2, nullptr);
    XDW_DeletePage(doc.Get(), 1, nullptr);
    XDW_CREATE_OPTION co{32, XDW_SIZE_GIVEN, 8, 95, 21000, 29700, 2, 0};
    XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 2, image.c_str(), &co, nullptr);
    XDW_SaveDocument(doc.Get(), nullptr);
  }
  XdwTest_SetJournal(nullptr);
  const std::vector<std::string> lines = ReadLines(journal);
  const std::string p = "\"" + path + "\"";
  const std::string img = "\"" + image + "\"";
  // One pattern per call, in the order of the calls. The temporary path may hold characters with a
  // meaning in a regular expression, so each gets a backslash in front: C:\a.b becomes C:\\a\.b.
  // Handles and times vary between runs and are matched by shape only; sizes, pages, options and
  // results must agree exactly.
  const std::vector<std::string> expected = {
      "^XDW_OpenDocumentHandle path=" + std::regex_replace(p, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
          " mode.size=12 mode.mode=1 mode.option=1 handle=0x([0-9a-f]{8}) at=[0-9]+\\.[0-9]{3} ms=[0-9]+\\.[0-9]{3} journal\\.ms=[0-9]+\\.[0-9]{3} -> 0$",
      "^XDW_GetDocumentInformation handle=0x[0-9a-f]{8} info.size=40 info.pageCount=2 at=[0-9]+\\.[0-9]{3} ms=[0-9]+\\.[0-9]{3} journal\\.ms=[0-9]+\\.[0-9]{3} -> 0$",
      "^XDW_GetPageInformation handle=0x[0-9a-f]{8} page=2 info.size=32 info.width=42000 "
      "info.height=29700 info.resolution=20 info.compression=1 at=[0-9]+\\.[0-9]{3} ms=[0-9]+\\.[0-9]{3} journal\\.ms=[0-9]+\\.[0-9]{3} -> 0$",
      "^XDW_GetPageColorInformation handle=0x[0-9a-f]{8} page=2 info.size=12 info.colour=1 "
      "reserved=null at=[0-9]+\\.[0-9]{3} ms=[0-9]+\\.[0-9]{3} journal\\.ms=[0-9]+\\.[0-9]{3} -> 0$",
      "^XDW_ConvertPageToImageFile handle=0x[0-9a-f]{8} page=2 path=\".*page\\.bmp\" option.size=12 "
      "option.resolution=20 option.colour=1 at=[0-9]+\\.[0-9]{3} ms=[0-9]+\\.[0-9]{3} journal\\.ms=[0-9]+\\.[0-9]{3} -> 0$",
      "^XDW_DeletePage handle=0x[0-9a-f]{8} page=2 reserved=null at=[0-9]+\\.[0-9]{3} ms=[0-9]+\\.[0-9]{3} journal\\.ms=[0-9]+\\.[0-9]{3} -> 0$",
      "^XDW_DeletePage handle=0x[0-9a-f]{8} page=1 reserved=null at=[0-9]+\\.[0-9]{3} ms=[0-9]+\\.[0-9]{3} journal\\.ms=[0-9]+\\.[0-9]{3} -> -7$",
      "^XDW_CreateXdwFromImageFileAndInsertDocument handle=0x[0-9a-f]{8} position=2 "
      "path=\".*page\\.bmp\" option.size=32 option.sizing=2 option.compression=8 option.zoom=95 "
      "option.width=21000 option.height=29700 option.horizontal=2 option.vertical=0 "
      "reserved=null at=[0-9]+\\.[0-9]{3} ms=[0-9]+\\.[0-9]{3} journal\\.ms=[0-9]+\\.[0-9]{3} -> 0$",
      "^XDW_SaveDocument handle=0x[0-9a-f]{8} reserved=null at=[0-9]+\\.[0-9]{3} ms=[0-9]+\\.[0-9]{3} journal\\.ms=[0-9]+\\.[0-9]{3} -> 0$",
      "^XDW_CloseDocumentHandle handle=0x[0-9a-f]{8} reserved=null at=[0-9]+\\.[0-9]{3} ms=[0-9]+\\.[0-9]{3} journal\\.ms=[0-9]+\\.[0-9]{3} -> 0$",
  };
  ASSERT_EQ(expected.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_search(lines[i], std::regex(expected[i]))) << lines[i];
  // One handle throughout.
  std::smatch m;
  // m points into lines[0] rather than copying it, so lines must stay unchanged while m is in use.
  ASSERT_TRUE(std::regex_search(lines[0], m, std::regex("handle=(0x[0-9a-f]{8})")));
  for (const std::string& line : lines) EXPECT_NE(std::string::npos, line.find("handle=" + m[1].str())) << line;
}

TEST_F(TestSupport, JournalLinesStayWholeWhenProcessesAppendAtOnce) {
  const std::string journal = dir.File("shared journal.txt");
  const std::string tool = BesideThisProgram("xdwdoc.exe");
  constexpr int kProcesses = 6;
  // Started together, each appending its seven calls (open, document, 2 × page and colour, close).
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized afterwards: each thread writes only its own
  // element, so no lock is needed.
  std::vector<int> codes(kProcesses, -1);
  for (int i = 0; i < kProcesses; ++i)
    threads.emplace_back([&, i] {
      codes[i] = RunProcess("\"" + tool + "\" info \"" + path + "\"", {"XDWAPI_JOURNAL=" + journal},
                            nullptr, nullptr);
    });
  for (auto& t : threads) t.join();
  for (int code : codes) EXPECT_EQ(0, code);
  // The runner's output files, started side by side, are all gone again.
  WIN32_FIND_DATAW found;
  const std::wstring pattern = testkit::BaseTempPath() + L"twinleaf-run-*-" +
                               std::to_wstring(GetCurrentProcessId()) + L"-*";
  // Empty when FindFirstFileW finds nothing, which is the outcome wanted. Otherwise found is
  // filled, and the message that reads it is built only when the check fails.
  const UniqueFind search(FindFirstFileW(pattern.c_str(), &found));
  EXPECT_FALSE(search) << "left: " << testkit::ToSystemCodePage(found.cFileName);
  const std::vector<std::string> lines = ReadLines(journal);
  EXPECT_EQ(static_cast<size_t>(kProcesses * 7), lines.size());
  // A call name, then name=value pairs whose value is quoted or free of spaces, then the result at
  // the very end. Two lines run together, as in "-> 0XDW_", do not match because only a number may
  // follow the arrow.
  const std::regex whole(R"(^XDW_[A-Za-z]+( [a-zA-Z.]+=("[^"]*"|[^ "]+))* -> -?[0-9]+$)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

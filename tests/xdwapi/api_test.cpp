// The document calls one by one: record sizes, reserved arguments, handles, page
// numbers and modes refused with their codes and nothing changed; the information
// records; the file held open against a second editor; page numbering through
// deletes and inserts; which compression codes page creation takes; saving and closing.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "uitest.h"

using namespace xdwtest;

namespace {

// The defaults describe a valid A4 page in hundredths of a millimetre at 100 percent, so a test
// names only the compression or size it cares about.
XDW_CREATE_OPTION Create(int compression = 1, int width = 21000, int height = 29700) {
  return XDW_CREATE_OPTION{sizeof(XDW_CREATE_OPTION), XDW_SIZE_GIVEN, compression, 100, width,
                           height, 1, 0};
}

// A three-page document and a small image rendered from its first page.
class Api : public ::testing::Test {
 protected:
  // The pages differ in size, compression and seed, and only the second is in colour, so a result
  // taken from the wrong page is noticed. The local Doc ends with this function, which leaves the
  // file free for each test to open for editing.
  void SetUp() override {
    MakeDocument(path, {{21000, 29700, 20, false, 1, 1},
                        {42000, 29700, 20, true, 2, 2},
                        {29700, 42000, 30, false, 3, 3}});
    Doc doc(path);
    RenderPage(doc.Get(), 1, 20, false, image);
  }
  // Has to stay the first member: the two paths below are built from it in order of declaration.
  // Its destructor removes the whole folder after the test.
  TempFolder dir;
  const std::string path = dir.File("doc.xdw");
  const std::string image = dir.File("page.bmp");
};

// 12 is the size in bytes of the record's three int fields. A record whose size field says
// anything else is refused.
constexpr XDW_IMAGE_OPTION kGreyAt100{12, 100, XDW_IMAGE_GREY};
// Rows that change one field of it write the record out in full: size, sizing,
// compression, zoom, width, height, horizontal and vertical placement.
const XDW_CREATE_OPTION kA4Page = Create();

struct Refusal {
  const char* name;
  int expected;
  // A row gives the call, the page, the size of the information record, whether the reserved
  // argument is set, the render and create options, and a text that alters the image path. A
  // record size of 0 stands for a null record in the document information row.
  DocumentCall call;
};

// Each row spoils one argument of an otherwise acceptable call, so the code can be traced to one
// check. Page limits are tried just outside: with three pages, 4 is refused for reading and
// deleting, but creation is refused only at 5, because position 4 appends. 0x80070003 is the
// HRESULT for Win32 error 3, path not found; it is cast because it does not fit a positive int.
const Refusal kRefusals[] = {
    {"document info size 36", XDW_E_RECORD_SIZE, {Target::kDocumentInfo, 1, 36, false, {}, {}, ""}},
    {"document info null", XDW_E_INVALID_ARG, {Target::kDocumentInfo, 1, 0, false, {}, {}, ""}},
    {"page info size 28", XDW_E_RECORD_SIZE, {Target::kPageInfo, 1, 28, false, {}, {}, ""}},
    {"page info page 0", XDW_E_BAD_PAGE, {Target::kPageInfo, 0, 32, false, {}, {}, ""}},
    {"page info page 4 of 3", XDW_E_BAD_PAGE, {Target::kPageInfo, 4, 32, false, {}, {}, ""}},
    {"colour info size 16", XDW_E_RECORD_SIZE, {Target::kColourInfo, 1, 16, false, {}, {}, ""}},
    {"colour info reserved", XDW_E_INVALID_ARG, {Target::kColourInfo, 1, 12, true, {}, {}, ""}},
    {"colour info page -1", XDW_E_BAD_PAGE, {Target::kColourInfo, -1, 12, false, {}, {}, ""}},
    {"render size 16", XDW_E_RECORD_SIZE, {Target::kRender, 1, 0, false,
     {16, 100, XDW_IMAGE_GREY}, {}, ""}},
    {"render 9 dpi", XDW_E_INVALID_ARG, {Target::kRender, 1, 0, false,
     {12, 9, XDW_IMAGE_GREY}, {}, ""}},
    {"render 601 dpi", XDW_E_INVALID_ARG, {Target::kRender, 1, 0, false,
     {12, 601, XDW_IMAGE_GREY}, {}, ""}},
    {"render colour value 3", XDW_E_UNSUPPORTED, {Target::kRender, 1, 0, false,
     {12, 100, 3}, {}, ""}},
    {"render page 4 of 3", XDW_E_BAD_PAGE, {Target::kRender, 4, 0, false, kGreyAt100, {}, ""}},
    {"render into a missing folder", static_cast<int>(0x80070003), {Target::kRender, 1, 0, false,
     kGreyAt100, {}, ".none\\x.bmp"}},
    {"delete reserved", XDW_E_INVALID_ARG, {Target::kDelete, 1, 0, true, {}, {}, ""}},
    {"delete page 0", XDW_E_BAD_PAGE, {Target::kDelete, 0, 0, false, {}, {}, ""}},
    {"delete page 4 of 3", XDW_E_BAD_PAGE, {Target::kDelete, 4, 0, false, {}, {}, ""}},
    {"create size 28", XDW_E_RECORD_SIZE, {Target::kCreate, 1, 0, false, {},
     {28, XDW_SIZE_GIVEN, 1, 100, 21000, 29700, 1, 0}, ""}},
    {"create sizing mode 1", XDW_E_UNSUPPORTED, {Target::kCreate, 1, 0, false, {},
     {32, 1, 1, 100, 21000, 29700, 1, 0}, ""}},
    {"create sizing mode 3", XDW_E_UNSUPPORTED, {Target::kCreate, 1, 0, false, {},
     {32, 3, 1, 100, 21000, 29700, 1, 0}, ""}},
    {"create position 0", XDW_E_BAD_PAGE, {Target::kCreate, 0, 0, false, {}, kA4Page, ""}},
    {"create position 5 of 3", XDW_E_BAD_PAGE, {Target::kCreate, 5, 0, false, {}, kA4Page, ""}},
    {"create placement 3", XDW_E_INVALID_ARG, {Target::kCreate, 1, 0, false, {},
     {32, XDW_SIZE_GIVEN, 1, 100, 21000, 29700, 3, 0}, ""}},
    {"create zoom 0", XDW_E_INVALID_ARG, {Target::kCreate, 1, 0, false, {},
     {32, XDW_SIZE_GIVEN, 1, 0, 21000, 29700, 1, 0}, ""}},
    {"create width 0", XDW_E_INVALID_ARG, {Target::kCreate, 1, 0, false, {},
     {32, XDW_SIZE_GIVEN, 1, 100, 0, 29700, 1, 0}, ""}},
    {"create reserved", XDW_E_INVALID_ARG, {Target::kCreate, 1, 0, true, {}, kA4Page, ""}},
    {"create from a missing image", XDW_E_NOT_FOUND, {Target::kCreate, 1, 0, false, {}, kA4Page,
     ".none"}},
    {"save reserved", XDW_E_INVALID_ARG, {Target::kSave, 1, 0, true, {}, {}, ""}},
    {"close reserved", XDW_E_INVALID_ARG, {Target::kClose, 1, 0, true, {}, {}, ""}},
};

}  // namespace

// A refused call could still have altered the document in memory. So each row counts the pages
// through the same handle, saves, and reads the file again through a new one.
TEST_F(Api, RefusesBadArgumentsWithTheirCodesAndChangesNothing) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.name);
    {
      // A new handle for each row keeps one refusal from influencing the next.
      Doc doc(path);
      ASSERT_NE(nullptr, doc.Get());
      EXPECT_EQ(r.expected, MakeCall(r.call, doc.Get(), image));
      // In the row that refuses a close, this also shows that the handle is still open.
      EXPECT_EQ(3, doc.PageCount());
      // Saving carries any unwanted change into the file, where the second reading would find it.
      EXPECT_EQ(0, XDW_SaveDocument(doc.Get(), nullptr));
    }
    Doc reread(path, XDW_OPEN_READ);
    EXPECT_EQ(3, reread.PageCount());
    // Only page 2 is both 42000 wide and in this place, so a page inserted or deleted before it
    // would show.
    EXPECT_EQ(42000, reread.Page(2).width);
  }
}

// Wrong sizes and modes are tried first, then each of the three pointers as null with the other
// two valid, and last the paths that lead nowhere.
TEST_F(Api, OpenChecksItsArguments) {
  struct Case {
    const char* name;
    int size, mode;
    int expected;
  };
  const Case cases[] = {
      {"record of 8 bytes", 8, XDW_OPEN_EDIT, XDW_E_RECORD_SIZE},
      {"record of 16 bytes", 16, XDW_OPEN_EDIT, XDW_E_RECORD_SIZE},
      {"mode 2", 12, 2, XDW_E_BAD_MODE},
      {"mode -1", 12, -1, XDW_E_BAD_MODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XDW_DOCUMENT_HANDLE h = nullptr;
    XDW_OPEN_MODE mode{c.size, c.mode, 1};
    EXPECT_EQ(c.expected, XDW_OpenDocumentHandle(path.c_str(), &h, &mode));
    // A refused open must not hand out a handle that a caller might then use or try to close.
    EXPECT_EQ(nullptr, h);
  }
  XDW_DOCUMENT_HANDLE h = nullptr;
  XDW_OPEN_MODE mode{12, XDW_OPEN_EDIT, 1};
  EXPECT_EQ(XDW_E_INVALID_ARG, XDW_OpenDocumentHandle(nullptr, &h, &mode));
  EXPECT_EQ(XDW_E_INVALID_ARG, XDW_OpenDocumentHandle(path.c_str(), nullptr, &mode));
  EXPECT_EQ(XDW_E_INVALID_ARG, XDW_OpenDocumentHandle(path.c_str(), &h, nullptr));
  // A missing file in an existing folder and a missing folder have different codes: the first is
  // the API's own, the second is the system's path error as an HRESULT.
  EXPECT_EQ(XDW_E_NOT_FOUND, XDW_OpenDocumentHandle(dir.File("none.xdw").c_str(), &h, &mode));
  EXPECT_EQ(static_cast<int>(0x80070003),
            XDW_OpenDocumentHandle(dir.File("none\\doc.xdw").c_str(), &h, &mode));
  // SetUp has closed its own document, so a count of zero means that no refused open kept a
  // handle.
  EXPECT_EQ(0, XdwTest_OpenHandleCount());
}

// Three kinds of bad handle go through each call: one that was valid until its close, null, and
// the address of a plain int that never was a document.
TEST_F(Api, ClosedAndMadeUpHandlesAreRefused) {
  Doc doc(path);
  XDW_DOCUMENT_HANDLE stale = doc.Get();
  // Doc forgets its handle on closing, so the copy in stale is the only one left and the
  // destructor does not close it again.
  ASSERT_EQ(0, doc.Close());
  int notAHandle = 0;
  for (XDW_DOCUMENT_HANDLE h : {stale, static_cast<XDW_DOCUMENT_HANDLE>(nullptr),
                                reinterpret_cast<XDW_DOCUMENT_HANDLE>(&notAHandle)}) {
    // All records have their right sizes and the other arguments are valid, which leaves the
    // handle as the only reason to refuse.
    auto di = Sized<XDW_DOCUMENT_INFO>(40);
    auto pi = Sized<XDW_PAGE_INFO>(32);
    auto ci = Sized<XDW_PAGE_COLOR_INFO>(12);
    XDW_IMAGE_OPTION io{12, 100, XDW_IMAGE_GREY};
    XDW_CREATE_OPTION co = Create();
    EXPECT_EQ(XDW_E_BAD_HANDLE, XDW_GetDocumentInformation(h, &di));
    EXPECT_EQ(XDW_E_BAD_HANDLE, XDW_GetPageInformation(h, 1, &pi));
    EXPECT_EQ(XDW_E_BAD_HANDLE, XDW_GetPageColorInformation(h, 1, &ci, nullptr));
    EXPECT_EQ(XDW_E_BAD_HANDLE, XDW_ConvertPageToImageFile(h, 1, image.c_str(), &io));
    EXPECT_EQ(XDW_E_BAD_HANDLE, XDW_DeletePage(h, 1, nullptr));
    EXPECT_EQ(XDW_E_BAD_HANDLE,
              XDW_CreateXdwFromImageFileAndInsertDocument(h, 1, image.c_str(), &co, nullptr));
    EXPECT_EQ(XDW_E_BAD_HANDLE, XDW_SaveDocument(h, nullptr));
    EXPECT_EQ(XDW_E_BAD_HANDLE, XDW_CloseDocumentHandle(h, nullptr));
  }
}

// Editing opens the file for writing, as the document API does where it saves in place:
// a read-only file opens for reading only.
TEST_F(Api, AReadOnlyFileOpensForReadingButNotForEditing) {
  if (!testkit::ReadOnlyHolds()) {
    GTEST_SKIP() << "read-only files are writable here (root): scripts/test.sh runs the tests "
                    "as an ordinary user";
  }
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  XDW_DOCUMENT_HANDLE h = nullptr;
  XDW_OPEN_MODE mode{12, XDW_OPEN_EDIT, 1};
  EXPECT_EQ(XDW_E_ACCESS_DENIED, XDW_OpenDocumentHandle(path.c_str(), &h, &mode));
  EXPECT_EQ(nullptr, h);
  {
    Doc reader(path, XDW_OPEN_READ);
    ASSERT_NE(nullptr, reader.Get());
    EXPECT_EQ(3, reader.PageCount());
  }
  EXPECT_EQ(0, XdwTest_OpenHandleCount());
  EXPECT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
}

// The changing calls get arguments that an editing handle would accept, so the refusal can only
// come from the open mode. The page count is read again at the end to show that the refused calls
// left the pages alone.
TEST_F(Api, ReadOnlyHandleReadsButChangesNothing) {
  Doc doc(path, XDW_OPEN_READ);
  ASSERT_NE(nullptr, doc.Get());
  EXPECT_EQ(3, doc.PageCount());
  XDW_CREATE_OPTION co = Create();
  EXPECT_EQ(XDW_E_READ_ONLY, XDW_DeletePage(doc.Get(), 1, nullptr));
  EXPECT_EQ(XDW_E_READ_ONLY,
            XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 1, image.c_str(), &co, nullptr));
  EXPECT_EQ(XDW_E_READ_ONLY, XDW_SaveDocument(doc.Get(), nullptr));
  EXPECT_EQ(3, doc.PageCount());
}

TEST_F(Api, InformationRecordsCarryThePagesAndZeroTheOtherFields) {
  Doc doc(path, XDW_OPEN_READ);
  XDW_DOCUMENT_INFO di;
  // With every byte at 55 hex, a field that the call does not write stands out instead of passing
  // as zero. The size has to be set after the fill, since the call checks it.
  memset(&di, 0x55, sizeof di);
  di.size = sizeof di;
  ASSERT_EQ(0, XDW_GetDocumentInformation(doc.Get(), &di));
  EXPECT_EQ(40, di.size);
  EXPECT_EQ(3, di.pageCount);
  for (int v : di.reserved) EXPECT_EQ(0, v);

  struct Expected {
    int width, height, dpi, compression, colour;
  };
  // These values repeat the pages made in SetUp and have to change together with them.
  const Expected pages[] = {{21000, 29700, 20, 1, 0}, {42000, 29700, 20, 2, 1}, {29700, 42000, 30, 3, 0}};
  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    XDW_PAGE_INFO pi;
    memset(&pi, 0x55, sizeof pi);
    pi.size = sizeof pi;
    ASSERT_EQ(0, XDW_GetPageInformation(doc.Get(), p, &pi));
    const Expected& e = pages[p - 1];
    // Fields by offset, as a caller that knows only the layout reads them.
    const int* f = reinterpret_cast<const int*>(&pi);
    EXPECT_EQ(32, f[0]);
    EXPECT_EQ(e.width, f[1]);
    EXPECT_EQ(e.height, f[2]);
    // Fields 3, 5 and 7 carry no page data and must come back as zero, not with the fill pattern.
    EXPECT_EQ(0, f[3]);
    EXPECT_EQ(e.dpi, f[4]);
    EXPECT_EQ(0, f[5]);
    EXPECT_EQ(e.compression, f[6]);
    EXPECT_EQ(0, f[7]);
    XDW_PAGE_COLOR_INFO ci;
    memset(&ci, 0x55, sizeof ci);
    ci.size = sizeof ci;
    ASSERT_EQ(0, XDW_GetPageColorInformation(doc.Get(), p, &ci, nullptr));
    EXPECT_EQ(e.colour, ci.colour);
    EXPECT_EQ(0, ci.reserved);
  }
}

// An editing handle shuts out a second editor and deletion but not readers. The test follows this
// hold through a save, where the file itself is replaced, up to the close that ends it.
TEST_F(Api, EditingHoldsTheFileAgainstASecondEditorUntilClosed) {
  Doc first(path);
  ASSERT_NE(nullptr, first.Get());
  Doc second;
  EXPECT_EQ(XDW_E_SHARING, second.Open(path));
  EXPECT_EQ(nullptr, second.Get());
  // The hold is on the file itself, so Windows refuses a plain delete as well.
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  // This reader is still open when the save below runs, so the save has to succeed with a reader
  // present.
  Doc reader(path, XDW_OPEN_READ);
  EXPECT_NE(nullptr, reader.Get()) << "reading stays possible while the document is edited";
  // The save moves a new file into place and takes the file back at once.
  ASSERT_EQ(0, XDW_DeletePage(first.Get(), 1, nullptr));
  ASSERT_EQ(0, XDW_SaveDocument(first.Get(), nullptr));
  // Still refused after the save: the hold has to cover the new file too, not just the one it
  // replaced.
  EXPECT_EQ(XDW_E_SHARING, second.Open(path));
  ASSERT_EQ(0, first.Close());
  EXPECT_EQ(0, second.Open(path));
  // Two pages show that the second editor gets the saved state, not the three pages the test began
  // with.
  EXPECT_EQ(2, second.PageCount());
}

// The width serves as the identity of a page: page i starts out as 10000 + 100 * i, and inserted
// pages are 20000 and up. The list of widths then shows the order after each step.
TEST_F(Api, DeleteAndInsertRenumberThePages) {
  std::vector<PageSpec> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back({10000 + 100 * i, 14800, 20, false, 1, i});
  // Replaces the three-page document from SetUp at the same path.
  MakeDocument(path, ten);
  Doc doc(path);
  // Asks the document afresh on each call, so it also works after doc has been closed and opened
  // again.
  auto widths = [&doc] {
    std::vector<int> w;
    for (int p = 1; p <= doc.PageCount(); ++p) w.push_back(doc.Page(p).width);
    return w;
  };
  ASSERT_EQ(0, XDW_DeletePage(doc.Get(), 7, nullptr));
  EXPECT_EQ((std::vector<int>{10100, 10200, 10300, 10400, 10500, 10600, 10800, 10900, 11000}), widths());
  XDW_CREATE_OPTION first = Create(1, 20000), second = Create(1, 20001);
  // Inserting at 7 and then at 8 puts both new pages where the deleted one was, in order. The page
  // of width 10800, which had moved up to 7, ends at 9.
  ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 7, image.c_str(), &first, nullptr));
  ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 8, image.c_str(), &second, nullptr));
  const std::vector<int> split = {10100, 10200, 10300, 10400, 10500, 10600, 20000, 20001,
                                  10800, 10900, 11000};
  EXPECT_EQ(split, widths());
  XDW_CREATE_OPTION last = Create(1, 20002);
  // The document has 11 pages here, and 12, one past the last, appends.
  ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 12, image.c_str(), &last, nullptr));
  ASSERT_EQ(0, XDW_DeletePage(doc.Get(), 1, nullptr));
  // Deleting page 1 drops the first width and moves the others up by one, and the appended page
  // closes the list.
  std::vector<int> expected(split.begin() + 1, split.end());
  expected.push_back(20002);
  EXPECT_EQ(expected, widths());

  // Untouched pages keep their pixels through the save.
  const Image before = RenderPage(doc.Get(), 8, 20, false, dir.File("before.bmp"));
  ASSERT_EQ(0, XDW_SaveDocument(doc.Get(), nullptr));
  ASSERT_EQ(0, doc.Close());
  ASSERT_EQ(0, doc.Open(path, XDW_OPEN_READ));
  EXPECT_EQ(expected, widths());
  const Image after = RenderPage(doc.Get(), 8, 20, false, dir.File("after.bmp"));
  EXPECT_EQ(before.pixels, after.pixels);
  // Page 8 is now the page of width 10800, which was made with seed 8. It is rendered at its own
  // 20 dpi, so pixel (5, 5) still has the value of the pattern, 95.
  EXPECT_EQ(PatternGrey(8, 5, 5), after.At(5, 5)[0]);
}

// Codes 0 to 3 and 8 to 10 are taken; the gap between them and the values outside are refused. A
// taken code has to be reported unchanged by the new page.
TEST_F(Api, PageCreationTakesTheMappedCompressionCodesOnly) {
  struct Case {
    int code;
    int expected;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {8, 0}, {9, 0}, {10, 0},
                        {4, XDW_E_UNSUPPORTED}, {5, XDW_E_UNSUPPORTED}, {6, XDW_E_UNSUPPORTED},
                        {7, XDW_E_UNSUPPORTED}, {11, XDW_E_UNSUPPORTED}, {12, XDW_E_UNSUPPORTED},
                        {-1, XDW_E_UNSUPPORTED}};
  Doc doc(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Accepted pages stay in the document from row to row, so the count is taken anew for each.
    const int before = doc.PageCount();
    XDW_CREATE_OPTION o = Create(c.code);
    EXPECT_EQ(c.expected, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 1, image.c_str(), &o, nullptr));
    if (c.expected == 0) {
      EXPECT_EQ(before + 1, doc.PageCount());
      // The page was inserted at position 1, so that is where the new one is found.
      EXPECT_EQ(c.code, doc.Page(1).compression);
    } else {
      EXPECT_EQ(before, doc.PageCount());
    }
  }
}

// The images range from no bytes at all to a bitmap with a valid signature and incomplete data.
// One handle serves all rows, so the count of 3 also shows that nothing piled up from earlier
// ones.
TEST_F(Api, UnreadableImagesAreRefusedAndChangeNothing) {
  const std::vector<uint8_t> bmp = ReadFileBytes(image);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Byte 28 of a bitmap is the low byte of its bit count; the rest of this copy stays valid.
  std::vector<uint8_t> badHeader = bmp;
  badHeader[28] = 7;  // 7 bits per pixel
  const Case cases[] = {
      {"empty", {}},
      {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}},
      {"truncated bitmap", std::vector<uint8_t>(bmp.begin(), bmp.begin() + bmp.size() / 2)},
      {"bitmap header only", std::vector<uint8_t>(bmp.begin(), bmp.begin() + 54)},
      {"odd bit count", badHeader},
  };
  Doc doc(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = dir.File("bad.img");
    // Overwrites the file of the previous row, so no bytes of a longer image remain.
    WriteFileBytes(bad, c.bytes);
    XDW_CREATE_OPTION o = Create();
    EXPECT_EQ(XDW_E_BAD_IMAGE, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 1, bad.c_str(), &o, nullptr));
    EXPECT_EQ(3, doc.PageCount());
  }
}

TEST_F(Api, CloseWithoutSaveDiscardsAndSavedChangesStay) {
  // The first part deletes one page and inserts another, which leaves the count at three. Only
  // comparing the bytes of the file can show that nothing was written.
  const std::vector<uint8_t> original = ReadFileBytes(path);
  {
    Doc doc(path);
    ASSERT_EQ(0, XDW_DeletePage(doc.Get(), 1, nullptr));
    XDW_CREATE_OPTION o = Create();
    ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 1, image.c_str(), &o, nullptr));
  }
  EXPECT_EQ(original, ReadFileBytes(path));
  {
    Doc doc(path);
    // Page 3 goes with the first save and page 1 with the second, so the original page 2 remains,
    // known by its width of 42000. Had the second delete started from the state before the first
    // save, two pages would be left.
    ASSERT_EQ(0, XDW_DeletePage(doc.Get(), 3, nullptr));
    ASSERT_EQ(0, XDW_SaveDocument(doc.Get(), nullptr));
    // Changes after a save go on from the saved state.
    ASSERT_EQ(0, XDW_DeletePage(doc.Get(), 1, nullptr));
    ASSERT_EQ(0, XDW_SaveDocument(doc.Get(), nullptr));
    EXPECT_EQ(1, doc.PageCount());
  }
  Doc doc(path, XDW_OPEN_READ);
  ASSERT_EQ(1, doc.PageCount());
  EXPECT_EQ(42000, doc.Page(1).width);
}

// The edit exists only in memory when the save fails. The file must keep its three pages, the
// handle its two, and the same handle must be able to save once the obstacle is gone.
TEST_F(Api, FailedSaveLeavesTheDocumentAsItWasAndTheHandleUsable) {
  Doc doc(path);
  ASSERT_EQ(0, XDW_DeletePage(doc.Get(), 1, nullptr));
  // Read after the delete, which does not touch the file, so these are still the bytes of all
  // three pages.
  const std::vector<uint8_t> original = ReadFileBytes(path);
  // A folder where the save writes its new file makes that write fail.
  char suffix[32];
  // Has to match the name the save gives its new file, built from the document path and the
  // process id in hex. With another name the folder would block nothing and the save would
  // succeed.
  snprintf(suffix, sizeof suffix, "~%lx.saving", GetCurrentProcessId());
  const std::string blocker = path + suffix;
  ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
  // Error codes are negative, and the macro reads as 0 > result.
  EXPECT_GT(0, XDW_SaveDocument(doc.Get(), nullptr));
  EXPECT_EQ(original, ReadFileBytes(path));
  {
    Doc reader(path, XDW_OPEN_READ);
    EXPECT_EQ(3, reader.PageCount());
  }
  ASSERT_TRUE(RemoveDirectoryA(blocker.c_str()));
  EXPECT_EQ(2, doc.PageCount());
  // The save is tried again without repeating the delete, so the pending change must have survived
  // the failure.
  ASSERT_EQ(0, XDW_SaveDocument(doc.Get(), nullptr));
  ASSERT_EQ(0, doc.Close());
  // The save uses this same name for its new file, so the check also shows that no such file is
  // left after success.
  EXPECT_FALSE(Exists(blocker));
  ASSERT_EQ(0, doc.Open(path, XDW_OPEN_READ));
  EXPECT_EQ(2, doc.PageCount());
}

// Compares handles, threads and spool files before and after full rounds of render, delete, insert
// and save.
TEST_F(Api, AWorkCycleLeavesNoHandleOrFileBehind) {
  // The spool goes to the temporary folder; one of this test's own keeps files of tests
  // running beside it out of the count.
  const TempFolder temp(testkit::TempFolderShape{L"xdwtest-spool", 0, L"", true});
  auto filesInTemp = [&temp] { return static_cast<int>(temp.List().size()); };
  // Page 2 is replaced by an image of itself, so each round ends with three pages and the next
  // starts from the same state. An ASSERT in here leaves only the lambda, while the test itself
  // goes on.
  auto cycle = [&] {
    Doc doc(path);
    RenderPage(doc.Get(), 2, 20, true, image);
    ASSERT_EQ(0, XDW_DeletePage(doc.Get(), 2, nullptr));
    XDW_CREATE_OPTION o = Create();
    ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(doc.Get(), 2, image.c_str(), &o, nullptr));
    EXPECT_EQ(1, filesInTemp()) << "the new page waits in a spool file until the save";
    ASSERT_EQ(0, XDW_SaveDocument(doc.Get(), nullptr));
  };
  // First use of everything (the counting included), so one-time allocations of the
  // system are not counted.
  cycle();
  EXPECT_EQ(0, filesInTemp());
  uitest::CountProcessObjects();
  const uitest::ProcessCounts before = uitest::CountProcessObjects();
  // The document closes at the end of each round, so even one handle or thread kept per round
  // would make the counts below differ.
  cycle();
  cycle();
  const uitest::ProcessCounts after = uitest::CountProcessObjects();
  EXPECT_EQ(before.handles, after.handles);
  EXPECT_EQ(before.threads, after.threads);
  EXPECT_EQ(0, filesInTemp());
  EXPECT_EQ(0, XdwTest_OpenHandleCount());
}

// The command entry apart from the command thread: the record read at its offsets, the
// ".xdw" filter, the order of the names, the two messages, and the job's fate on every
// path. The thread start and the message boxes are replaced by a recorder, so each
// hand-over can be seen; a job not handed over leaves nothing on the heap.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "CommandEntry.h"
#include "testkit.h"

namespace {

// What the entry did to the world in one call. The job it handed over belongs to the
// "command thread", which is this recorder.
struct Recorder {
  int starts = 0;
  bool startSucceeds = true;
  CommandJobOwner started;
  struct Message {
    HWND owner;
    std::wstring text, caption;
  };
  std::vector<Message> messages;

  CommandEntryActions Actions() {
    return {[this](CommandJob* job) {
              ++starts;
              if (startSucceeds) started.reset(job);
              return startSucceeds;
            },
            [this](HWND owner, LPCWSTR text, LPCWSTR caption) {
              messages.push_back({owner, text, caption});
            }};
  }
};

const HWND kDesk = reinterpret_cast<HWND>(0x1234);

std::vector<std::wstring> Names(const CommandJob& job) {
  std::vector<std::wstring> names;
  for (const CString& name : job.fileNames) names.emplace_back(name.GetString());
  return names;
}

CommandParameters Record(const std::vector<const char*>& items, const char* folder = "C:\\docs") {
  static std::vector<const char*> storage;
  storage = items;
  CommandParameters record{};
  record.reserved0 = record.reserved4 = record.reserved8 = record.reserved20 = -1;
  record.itemCount = static_cast<INT32>(items.size());
  record.items = storage.data();
  record.folder = folder;
  record.deskWindow = kDesk;
  return record;
}

// A call that starts no run: 0, the one message, and no job left behind. The call is made
// twice and the heap counted around the second, so that what the libraries set up once
// (the code page's tables, say) is not taken for the job.
void ExpectNothingStarted(const CommandParameters* record, bool startSucceeds, int starts,
                          const wchar_t* text, const wchar_t* caption, HWND owner) {
  for (int round = 0; round < 2; ++round) {
    const size_t before = testkit::HeapBlocksInUse();
    {
      Recorder recorder;
      recorder.startSucceeds = startSucceeds;
      recorder.messages.reserve(2);
      EXPECT_EQ(ExecuteCommandEntry(record, recorder.Actions()), 0);
      EXPECT_EQ(recorder.starts, starts);
      EXPECT_EQ(recorder.started.get(), nullptr);
      ASSERT_EQ(recorder.messages.size(), 1u);
      EXPECT_EQ(recorder.messages[0].text, text);
      EXPECT_EQ(recorder.messages[0].caption, caption);
      EXPECT_EQ(recorder.messages[0].owner, owner);
    }
    if (round == 1) {
      EXPECT_EQ(testkit::HeapBlocksInUse(), before) << "the job was not freed";
    }
  }
}

}  // namespace

TEST(CommandEntryFilter, ExtensionIsDotXdwInAnyAsciiCase) {
  const struct {
    const wchar_t* item;
    bool kept;
  } cases[] = {
      {L"a.XDW", true},
      {L"b.Xdw", true},
      {L"c.xdw", true},
      {L"C:\\docs\\sub\\h.xdw", true},
      {L"folder.xdw", true},  // names only: a folder is taken like a document
      {L"d.xbd", false},
      {L"e.xdw.bak", false},
      {L"f", false},
      {L"g.xdw2", false},
      {L".xdw", true},                  // the whole name is the extension
      {L"dir.xdw\\file", false},        // only the last component counts
      {L"i.\xFF58\xFF44\xFF57", false},  // full-width letters are not folded
      {L"j.xd\x0175", false},            // nor a letter with a diacritic
      {L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasDocumentExtension(c.item), c.kept) << "item: " << testing::PrintToString(
        std::wstring(c.item));
  }
}

TEST(CommandEntryFilter, NamesCompareByUnsignedCodeUnits) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    bool less;
  } cases[] = {
      {L"10.xdw", L"9.xdw", true},  // no numeric ordering
      {L"B.xdw", L"a.xdw", true},   // no case folding
      {L"a", L"a.xdw", true},       // a prefix comes first
      {L"a.xdw", L"a", false},
      {L"a.xdw", L"a.xdw", false},
      {L"z.xdw", L"\x00E9.xdw", true},
      {L"z.xdw", L"\xFF21.xdw", true},  // above 0x7FFF: unsigned, not signed
      {L"\xD83D\xDE00.xdw", L"\xFF21.xdw", true},  // surrogates by code unit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNameLess(CString(c.a), CString(c.b)), c.less)
        << testing::PrintToString(std::wstring(c.a)) << " < "
        << testing::PrintToString(std::wstring(c.b));
  }
}

TEST(CommandEntry, KeepsTheDocumentsSortedAndHandsTheJobOver) {
  const struct {
    std::vector<const char*> items;
    std::vector<std::wstring> names;
  } cases[] = {
      {{"b.xdw", "B.xdw", "a.xdw", "10.xdw", "9.xdw"},
       {L"10.xdw", L"9.xdw", L"B.xdw", L"a.xdw", L"b.xdw"}},
      {{"x.txt", "y.xdw", "z.doc"}, {L"y.xdw"}},
      {{"c.xdw", nullptr, "", "a.XDW"}, {L"a.XDW", L"c.xdw"}},
      {{"D:\\elsewhere\\q.xdw", "r.Xdw"}, {L"q.xdw", L"r.Xdw"}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    CommandParameters record = Record(c.items);
    EXPECT_EQ(ExecuteCommandEntry(&record, recorder.Actions()), 1);
    ASSERT_NE(recorder.started.get(), nullptr);
    EXPECT_EQ(recorder.starts, 1);
    EXPECT_TRUE(recorder.messages.empty());
    const CommandJob& job = *recorder.started;
    EXPECT_EQ(Names(job), c.names);
    EXPECT_EQ(job.selectionCount, static_cast<int>(c.items.size()));
    EXPECT_EQ(std::wstring(job.folder.GetString()), L"C:\\docs");
    EXPECT_EQ(job.deskWindow, kDesk);
  }
}

TEST(CommandEntry, EmptySelectionsShowTheNoticeAndFreeTheJob) {
  // A pointer that would fault if read: the item array must not be touched.
  const auto unreadable = reinterpret_cast<const char* const*>(static_cast<UINT_PTR>(8));
  const struct {
    const char* what;
    INT32 count;
    const char* const* items;
  } cases[] = {
      {"count 0", 0, unreadable},
      {"count -1", -1, unreadable},
      {"no array for a positive count", 3, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommandParameters record = Record({});
    record.itemCount = c.count;
    record.items = c.items;
    ExpectNothingStarted(&record, true, 0, L"選択範囲に文書がありません。", L"通知", kDesk);
  }
}

TEST(CommandEntry, NoDocumentAmongTheItemsShowsTheNotice) {
  CommandParameters record = Record({"d.xbd", nullptr, "e.xdw.bak", "f"});
  ExpectNothingStarted(&record, true, 0, L"選択範囲に文書がありません。", L"通知", kDesk);
}

TEST(CommandEntry, AbsentRecordCountsAsAnEmptySelection) {
  ExpectNothingStarted(nullptr, true, 0, L"選択範囲に文書がありません。", L"通知", nullptr);
}

TEST(CommandEntry, FailedThreadStartShowsTheFailureAndFreesTheJob) {
  CommandParameters record = Record({"a.xdw", "b.xdw"});
  ExpectNothingStarted(&record, false, 1, L"処理に失敗しました。", L"エラー", kDesk);
}

TEST(CommandEntry, AbsentFolderGivesAnEmptyFolder) {
  Recorder recorder;
  CommandParameters record = Record({"a.xdw"}, nullptr);
  EXPECT_EQ(ExecuteCommandEntry(&record, recorder.Actions()), 1);
  ASSERT_NE(recorder.started.get(), nullptr);
  EXPECT_EQ(std::wstring(recorder.started->folder.GetString()), L"");
}

namespace {

// The calling thread's ANSI code page, which may differ from the system's (GetACP): an
// English system with Japanese user formats has 1252 and 932.
UINT ThreadCodePage() {
  wchar_t digits[8] = {};
  GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits, 8);
  return static_cast<UINT>(std::wcstoul(digits, nullptr, 10));
}

}  // namespace

// Narrow text is read in the calling thread's ANSI code page; text that is not valid
// there counts as empty, so such an item is skipped. Run also where the system's code
// page is another one, so that reading in the system's would show.
TEST(CommandEntryText, NarrowTextFollowsTheThreadCodePage) {
  const struct {
    UINT codePage;
    const char* narrow;
    const wchar_t* wide;
  } cases[] = {
      {932, "\x95\xB6\x8F\x91.xdw", L"文書.xdw"},
      {932, "\x83\x65\x83\x58\x83\x67", L"テスト"},
      {932, "bad\x81", L""},  // a lead byte with no trail byte
      // A second byte equal to a backslash stays part of its character.
      {932, "\x95\x5C.xdw", L"\x8868.xdw"},
      {932, "\xB1.xdw", L"\xFF71.xdw"},  // a half-width katakana
      {1252, "caf\xE9.xdw", L"caf\x00E9.xdw"},
      {1252, "\x93quoted\x94", L"\x201Cquoted\x201D"},
  };
  const UINT threadCodePage = ThreadCodePage();
  int checked = 0;
  for (const auto& c : cases) {
    if (c.codePage != threadCodePage) continue;
    ++checked;
    EXPECT_EQ(std::wstring(WideFromThreadCodePage(c.narrow).GetString()), c.wide)
        << c.narrow << " (system code page " << GetACP() << ", thread's " << threadCodePage << ")";
  }
  EXPECT_GT(checked, 0) << "no case for code page " << threadCodePage;
  EXPECT_EQ(std::wstring(WideFromThreadCodePage(nullptr).GetString()), L"");
  EXPECT_EQ(std::wstring(WideFromThreadCodePage("").GetString()), L"");
}

// The desk's record as a whole is read in the thread's code page: its item and folder
// bytes reach the job as the user named them.
TEST(CommandEntry, TheRecordsNamesReachTheJobInTheThreadCodePage) {
  const struct {
    UINT codePage;
    const char* item;
    const char* folder;
    const wchar_t* name;
    const wchar_t* folderWide;
  } cases[] = {
      {932, "\x95\xB6\x8F\x91.xdw", "C:\\\x8E\x91\x97\xBF", L"文書.xdw", L"C:\\資料"},
      {1252, "caf\xE9.xdw", "C:\\d\xE9p\xF4t", L"caf\x00E9.xdw", L"C:\\d\x00E9p\x00F4t"},
  };
  const UINT threadCodePage = ThreadCodePage();
  int checked = 0;
  for (const auto& c : cases) {
    if (c.codePage != threadCodePage) continue;
    ++checked;
    Recorder recorder;
    CommandParameters record = Record({c.item, "notes.txt"}, c.folder);
    EXPECT_EQ(ExecuteCommandEntry(&record, recorder.Actions()), 1);
    ASSERT_NE(recorder.started.get(), nullptr);
    EXPECT_EQ(Names(*recorder.started), std::vector<std::wstring>{c.name})
        << "system code page " << GetACP() << ", thread's " << threadCodePage;
    EXPECT_EQ(std::wstring(recorder.started->folder.GetString()), c.folderWide);
  }
  EXPECT_GT(checked, 0) << "no case for code page " << threadCodePage;
}

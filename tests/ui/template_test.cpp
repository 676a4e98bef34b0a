// The two dialog templates as the resource holds them (Japanese, caption, size, styles,
// font, items in tab order) and as they show: every text shows whole inside the dialog.
#include "Owners.h"
#include "resource.h"
#include "uitest.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the dialog resources in two ways. The first test walks the raw bytes of each extended
// template into a DialogTemplate and compares it field by field with a table of expected values,
// item order included. The second creates the real dialogs, measures each text in its control's
// own font and checks that it fits the area left for it and that the control lies within the
// client area. The parser moves one pointer forward through fields of varying length, so each read
// depends on the one before having consumed exactly its own field.
const DWORD kDialogStyle = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;

// Serves both as the parsed item and as the expected one. Position and size are in dialog units,
// not pixels.
struct ItemTemplate {
  std::wstring cls;  // class name, ordinals turned into their names
  int id;
  std::wstring text;
  short x, y, cx, cy;
  DWORD style;
};

struct DialogTemplate {
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::wstring caption;
  WORD pointSize = 0;
  WORD weight = 0;
  BYTE italic = 0;
  std::wstring face;
  std::vector<ItemTemplate> items;
};

// Reads a string-or-ordinal field; an ordinal becomes the name of its predefined class.
const WORD* ReadSzOrOrd(const WORD* p, std::wstring* out) {
  // 0xFFFF marks an ordinal, held in the next word; the field is then two words long.
  if (*p == 0xFFFF) {
    switch (p[1]) {
      case 0x80: *out = L"Button"; break;
      case 0x81: *out = L"Edit"; break;
      case 0x82: *out = L"Static"; break;
      default: *out = L"#" + std::to_wstring(p[1]);
    }
    return p + 2;
  }
  // Otherwise the field is a zero-terminated string. The returned pointer passes the zero too:
  // "OK" takes three words, an empty string one.
  out->assign(reinterpret_cast<const wchar_t*>(p));
  return p + out->size() + 1;
}

// Rounds an address up to a multiple of 4: 0x1002 becomes 0x1004, and 0x1004 stays.
const WORD* AlignDword(const WORD* p) {
  return reinterpret_cast<const WORD*>((reinterpret_cast<ULONG_PTR>(p) + 3) & ~ULONG_PTR(3));
}

// Parses the extended dialog template `id` in the Japanese resources of this executable.
bool ReadDialogTemplate(int id, DialogTemplate* out) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(id),
                              MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  if (!res) return false;
  const WORD* p = static_cast<const WORD*>(LockResource(LoadResource(module, res)));
  // Version 1 followed by 0xFFFF identifies the extended format. A plain DLGTEMPLATE lays its
  // fields out differently and is refused.
  if (!p || p[0] != 1 || p[1] != 0xFFFF) return false;
  const DWORD* d = reinterpret_cast<const DWORD*>(p + 2);
  // d[0] is the help ID and d[1] the extended style; neither is kept.
  out->style = d[2];
  const WORD count = *reinterpret_cast<const WORD*>(d + 3);
  // The item count takes a single word, so the four shorts start in the middle of a DWORD.
  const short* s = reinterpret_cast<const short*>(d + 3) + 1;
  out->x = s[0], out->y = s[1], out->cx = s[2], out->cy = s[3];
  p = reinterpret_cast<const WORD*>(s + 4);
  std::wstring menu, cls;
  // Menu and class are read only to step over them, as their length varies.
  p = ReadSzOrOrd(p, &menu);
  p = ReadSzOrOrd(p, &cls);
  p = ReadSzOrOrd(p, &out->caption);
  // The font fields exist only with this flag. Without it the items follow the caption, and
  // reading a font would consume item data.
  if (out->style & DS_SETFONT) {
    out->pointSize = p[0];
    out->weight = p[1];
    // This word holds two bytes, italic first and then the character set.
    out->italic = LOBYTE(p[2]);
    p = ReadSzOrOrd(p + 3, &out->face);
  }
  for (WORD i = 0; i < count; ++i) {
    // Each item starts on a DWORD boundary, while the strings before it can end on any word.
    p = AlignDword(p);
    const DWORD* h = reinterpret_cast<const DWORD*>(p);
    ItemTemplate item;
    item.style = h[2];
    const short* r = reinterpret_cast<const short*>(h + 3);
    item.x = r[0], item.y = r[1], item.cx = r[2], item.cy = r[3];
    // Extended templates store the ID as a full DWORD after the four shorts, hence the step of six
    // words to the class.
    item.id = static_cast<int>(*reinterpret_cast<const DWORD*>(r + 4));
    p = reinterpret_cast<const WORD*>(r + 6);
    p = ReadSzOrOrd(p, &item.cls);
    p = ReadSzOrOrd(p, &item.text);
    // The byte count is rounded up to whole words: size 0 moves one word, size 3 moves 1 + 2 = 3.
    p += 1 + (*p + 1) / 2;  // creation data: its size, then the bytes
    out->items.push_back(item);
  }
  return true;
}

struct ExpectedDialog {
  int id;
  const wchar_t* caption;
  short cx, cy;
  std::vector<ItemTemplate> items;
};

const DWORD kChild = WS_CHILD | WS_VISIBLE;

// Items stand in template order, which is the tab order. An empty text on a Static means any text
// that is not empty; on other classes it means exactly empty.
const ExpectedDialog kDialogs[] = {
    {IDD_SPLIT_METHOD,
     L"分割方法選択",
     211,
     82,
     {
         {L"Button", IDOK, L"OK", 39, 43, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON},
         {L"Button", IDCANCEL, L"キャンセル", 121, 44, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
         {L"Button", IDC_SPLIT_LARGER, L"中心より大きめに分割", 29, 16, 100, 10,
          kChild | WS_TABSTOP | BS_AUTOCHECKBOX},
         {L"Static", -1, L"チェックしない場合は、ページの中心で分割します", 7, 27, 196, 8,
          kChild | WS_GROUP | SS_LEFT},
         {L"Static", -1, L"", 7, 65, 196, 8, kChild | WS_GROUP | SS_LEFT},
     }},
    {IDD_PROGRESS,
     L"分割処理中",
     213,
     95,
     {
         {L"Button", IDCANCEL, L"キャンセル", 81, 50, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
         {L"msctls_progress32", IDC_PROGRESS_BAR, L"", 15, 25, 181, 14, kChild | WS_BORDER},
         {L"Static", -1, L"", 7, 78, 199, 8, kChild | WS_GROUP | SS_LEFT},
     }},
};

void PrintTo(const ExpectedDialog& d, std::ostream* os) { *os << "dialog " << d.id; }

class DialogTemplates : public testing::TestWithParam<ExpectedDialog> {};

TEST_P(DialogTemplates, HoldCaptionSizeStylesFontAndItemsInTabOrder) {
  const ExpectedDialog& want = GetParam();
  DialogTemplate got;
  ASSERT_TRUE(ReadDialogTemplate(want.id, &got)) << "no Japanese dialog " << want.id;
  EXPECT_EQ(got.caption, want.caption);
  // DS_SETFONT only announces the font fields, which are checked below. Any other additional style
  // bit still fails.
  EXPECT_EQ(got.style & ~DS_SETFONT, kDialogStyle);
  EXPECT_EQ(got.x, 0);
  EXPECT_EQ(got.y, 0);
  EXPECT_EQ(got.cx, want.cx);
  EXPECT_EQ(got.cy, want.cy);
  EXPECT_EQ(got.face, L"MS Shell Dlg");
  EXPECT_EQ(got.pointSize, 8);
  EXPECT_EQ(got.weight, FW_NORMAL);
  EXPECT_EQ(got.italic, 0);
  // Fatal on a mismatch, because the loop indexes got.items by the expected count.
  ASSERT_EQ(got.items.size(), want.items.size());
  for (size_t i = 0; i < want.items.size(); ++i) {
    const ItemTemplate& g = got.items[i];
    const ItemTemplate& w = want.items[i];
    SCOPED_TRACE(testing::Message() << "item " << i);
    // Windows compares window class names without regard to case.
    EXPECT_EQ(_wcsicmp(g.cls.c_str(), w.cls.c_str()), 0) << "class " << testing::PrintToString(g.cls);
    // An ID of -1 may be stored as 0xFFFF or 0xFFFFFFFF; cut to a short, both give -1.
    EXPECT_EQ(static_cast<short>(g.id), w.id);
    // The notice lines are free text; they only have to be there.
    if (w.text.empty() && w.cls == L"Static") {
      EXPECT_FALSE(g.text.empty());
    } else {
      EXPECT_EQ(g.text, w.text);
    }
    EXPECT_EQ(g.x, w.x);
    EXPECT_EQ(g.y, w.y);
    EXPECT_EQ(g.cx, w.cx);
    EXPECT_EQ(g.cy, w.cy);
    EXPECT_EQ(g.style, w.style) << std::hex << g.style << " vs " << w.style;
  }
}

INSTANTIATE_TEST_SUITE_P(BothDialogs, DialogTemplates, testing::ValuesIn(kDialogs),
                         [](const testing::TestParamInfo<ExpectedDialog>& info) {
                           return info.param.id == IDD_PROGRESS ? "Progress" : "SplitMethod";
                         });

// Returning TRUE for WM_INITDIALOG lets the system set the default focus; FALSE for other messages
// leaves them to the default handling.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT msg, WPARAM, LPARAM) {
  return msg == WM_INITDIALOG;
}

SIZE TextExtent(HWND control, const std::wstring& text) {
  const UniqueWindowDc dc = GetWindowDc(control);
  // Without this the DC would measure in its default font instead of the control's. Declared after
  // dc, the selection is destroyed while the DC is still held.
  const UniqueSelection font = Select(
      dc.get().dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE extent{};
  GetTextExtentPoint32W(dc.get().dc, text.c_str(), static_cast<int>(text.size()), &extent);
  return extent;
}

// The part of a control's client area that its text is drawn in: a check box draws its
// box and a gap before the text, a push button its bevel and focus frame around it.
RECT TextArea(HWND control) {
  RECT area;
  GetClientRect(control, &area);
  if (uitest::ClassName(control) != L"Button") return area;
  // Button types are numbers in the low bits, not separate flags, so they are masked out and
  // compared whole.
  switch (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
      // The width of a "0" stands in for the gap. With a 13-pixel check mark and a 6-pixel digit,
      // the text area starts 19 pixels in.
      area.left += GetSystemMetrics(SM_CXMENUCHECK) + TextExtent(control, L"0").cx;
      break;
    default:
      // Negative amounts shrink the rectangle on both sides: with 2-pixel edges, a width of 75
      // becomes 67 and a height of 23 becomes 19.
      InflateRect(&area, -2 * GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
  }
  return area;
}

// Every text of both dialogs shows whole on one line with the dialog's own font, and
// every control lies inside the dialog: a text cut off tells the user half a sentence.
TEST(DialogTemplates, EveryTextShowsWholeInsideTheDialog) {
  // The progress bar's class must be registered first, or creating the dialog that contains it
  // fails.
  const INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  ASSERT_TRUE(InitCommonControlsEx(&icc));
  for (int id : {IDD_SPLIT_METHOD, IDD_PROGRESS}) {
    SCOPED_TRACE(testing::Message() << "dialog " << id);
    HWND dlg = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), nullptr,
                                  PlainDialogProc, 0);
    ASSERT_NE(dlg, nullptr);
    RECT client;
    GetClientRect(dlg, &client);
    // Counted because controls with empty text are skipped below; a caption that went missing
    // would otherwise pass unnoticed.
    int texts = 0;
    for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      const std::wstring text = uitest::WindowText(child);
      SCOPED_TRACE(testing::Message() << "control " << GetDlgCtrlID(child) << " "
                                      << testing::PrintToString(text));
      RECT rc;
      GetWindowRect(child, &rc);
      // Converts screen to client coordinates, treating the rectangle as its two corner points.
      MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&rc), 2);
      EXPECT_GE(rc.left, client.left);
      EXPECT_GE(rc.top, client.top);
      EXPECT_LE(rc.right, client.right) << "dialog client width " << client.right;
      EXPECT_LE(rc.bottom, client.bottom) << "dialog client height " << client.bottom;
      if (text.empty()) continue;
      ++texts;
      const SIZE extent = TextExtent(child, text);
      const RECT area = TextArea(child);
      // The extent is that of the unwrapped text, so a static control that would wrap onto a
      // hidden second line fails here.
      EXPECT_LE(extent.cx, area.right - area.left) << "text does not fit on one line";
      EXPECT_LE(extent.cy, area.bottom - area.top) << "text is taller than its line";
    }
    // OK, Cancel, box, hint and notice; Cancel and notice.
    EXPECT_EQ(texts, id == IDD_SPLIT_METHOD ? 5 : 2);
    DestroyWindow(dlg);
  }
}

}  // namespace

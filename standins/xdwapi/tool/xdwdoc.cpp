// xdwdoc: makes, describes and renders documents through XDWAPI.dll.
//   xdwdoc new OUT.xdw PAGE...     (PAGE: a paper name such as A3L or WxH in hundredths of
//                                   a millimetre, or an image file; suffixes @DPI,
//                                   :grey/:colour, +cN the compression type, +pSEED the
//                                   tests' pattern instead of the drawing)
//   xdwdoc info [--json] DOC
//   xdwdoc render DOC N OUT.png [--dpi D]
//   xdwdoc render DOC all DIR [--dpi D]
// Errors: one line on stderr, exit code 1 (2 for bad arguments).
// Arguments are read from the wide command line and kept as UTF-8, so names in any
// script work whatever the system's code page; output is UTF-8 (wide on a console).
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PageArt.h"
#include "Raster.h"
#include "xdwapi.h"
#include "xdwapi_pattern.h"
#include "xdwapi_testing.h"

namespace {

// Both sides are in hundredths of a millimetre, so A4P at 21000 x 29700 is 210 x 297 mm. PaperSize
// compares the names without regard to case.
struct PaperName {
  const char* name;
  int width, height;
};

// Paper names a generated page may take; P portrait, L landscape.
const PaperName kPapers[] = {
    {"A0P", 84100, 118900},  {"A0L", 118900, 84100}, {"A1P", 59400, 84100},
    {"A1L", 84100, 59400},   {"A2P", 42000, 59400},  {"A2L", 59400, 42000},
    {"A3P", 29700, 42000},   {"A3L", 42000, 29700},  {"A4P", 21000, 29700},
    {"A4L", 29700, 21000},   {"A5P", 14800, 21000},  {"A5L", 21000, 14800},
    {"B4P", 25700, 36400},   {"B4L", 36400, 25700},  {"B5P", 18200, 25700},
    {"B5L", 25700, 18200},   {"PostcardP", 10000, 14800}, {"PostcardL", 14800, 10000},
    {"LetterP", 21600, 27900}, {"LetterL", 27900, 21600}, {"LegalP", 21600, 35600},
    {"LegalL", 35600, 21600},
};

struct ErrorText {
  int code;
  const char* text;
};

// Describe looks up both document API results and Win32 errors wrapped as HRESULTs here. The bare
// literal needs its cast because 0x80070003 does not fit a signed int.
const ErrorText kErrors[] = {
    {XDW_E_NOT_FOUND, "file not found"},
    {static_cast<int>(0x80070003), "folder not found"},
    {XDW_E_ACCESS_DENIED, "access denied"},
    {XDW_E_OUT_OF_MEMORY, "out of memory"},
    {XDW_E_SHARING, "the file is in use"},
    {XDW_E_INVALID_ARG, "invalid argument"},
    {XDW_E_RECORD_SIZE, "wrong record size"},
    {XDW_E_BAD_HANDLE, "bad handle"},
    {XDW_E_BAD_MODE, "bad open mode"},
    {XDW_E_READ_ONLY, "opened read-only"},
    {XDW_E_BAD_PAGE, "no such page"},
    {XDW_E_NOT_DOCUMENT, "not a document"},
    {XDW_E_BAD_VERSION, "unknown document version"},
    {XDW_E_TRUNCATED, "truncated document"},
    {XDW_E_CORRUPT, "corrupt document"},
    {XDW_E_TOO_LARGE, "too large"},
    {XDW_E_BAD_IMAGE, "unreadable image"},
    {XDW_E_UNSUPPORTED, "unsupported option"},
};

// A listed code gives its text with the hex form, such as "folder not found (0x80070003)". One
// that is not listed keeps both spellings: 5 becomes "error 5 (0x5)".
std::string Describe(int code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
  for (const ErrorText& e : kErrors)
    if (e.code == code) return std::string(e.text) + " (" + hex + ")";
  return "error " + std::to_string(code) + " (" + hex + ")";
}

// Thrown by Fail once the message is out, so main only has to turn it into the exit code.
struct Failure {
  int exitCode;
};

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted in n, and empty text comes back as an empty string.
std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string utf8(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

// Writes UTF-8 text: as wide text to a console, which shows it in its own font whatever
// its code page; as the UTF-8 bytes themselves to a file or a pipe.
void Write(FILE* stream, const std::string& utf8) {
  // WriteConsoleW goes round the stream's buffer, so anything still held there must go out first
  // or the text would appear out of order.
  std::fflush(stream);
  const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0, written = 0;
  // GetConsoleMode succeeds only for a console handle, which makes it the test for a console
  // against a file or pipe.
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = Wide(utf8);
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
  }
}

// Throws instead of calling exit, so the destructors on the way up still close documents and
// delete temporary files, and CommandNew can remove its work file.
[[noreturn]] void Fail(int exitCode, const std::string& message) {
  Write(stderr, "xdwdoc: " + message + "\n");
  throw Failure{exitCode};
}

[[noreturn]] void Usage(const std::string& message) {
  Fail(2, message + " (usage: xdwdoc new OUT.xdw PAGE... | info [--json] DOC | "
                    "render DOC N|all OUT [--dpi D])");
}

// Zero is success. Any other code ends the command with exit code 1.
void Check(int code, const std::string& what) {
  if (code != 0) Fail(1, what + ": " + Describe(code));
}

// Accepts plain digits only, with no sign or spaces, and both bounds are inclusive. On failure
// *value keeps what it had, which lets callers preset a default.
bool ParseInt(const std::string& text, int lo, int hi, int* value) {
  // Nine digits at most keep atoi within an int: 999999999 is below 2147483647.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const int v = std::atoi(text.c_str());
  if (v < lo || v > hi) return false;
  *value = v;
  return true;
}

bool FileExists(const std::string& path) {
  const DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  // A root keeps its slash: "C:\a.xdw" gives "C:\", because "C:" alone would mean the current
  // folder of that drive.
  if (slash == 0 || path[slash - 1] == ':') return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

bool IsAscii(const std::wstring& text) {
  for (wchar_t c : text)
    if (c > 0x7f) return false;
  return true;
}

// The document API and the image files take narrow paths in the system's code page. A
// path that code page cannot spell is given by its short name, which is plain ASCII; a
// file not made yet, by its folder's short name and its own (ASCII) name. Empty when
// none of these works.
std::string NarrowPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  BOOL lossy = FALSE;
  // Without WC_NO_BEST_FIT_CHARS a character could be swapped for a lookalike without setting
  // lossy, and the narrow path would then name a different file.
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &lossy);
  if (n > 0 && !lossy) {
    std::string narrow(n, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, &narrow[0], n, nullptr, nullptr);
    // The length -1 made n count the terminating null, which must not stay inside the string.
    narrow.resize(n - 1);
    return narrow;
  }
  // With no buffer this returns the size needed including the terminator, or 0 when the path
  // cannot be resolved, as for a file not made yet.
  const DWORD size = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (size != 0) {
    std::wstring shortPath(size, L'\0');
    const DWORD length = GetShortPathNameW(wide.c_str(), &shortPath[0], size);
    // On success the second call returns the length without the terminator, so it is below size. A
    // larger result means the buffer no longer fits, and the path is treated as having no short
    // name.
    shortPath.resize(length < size ? length : 0);
    if (!shortPath.empty() && IsAscii(shortPath)) return std::string(shortPath.begin(), shortPath.end());
    return std::string();
  }
  const std::string folder = FolderOf(path);
  // Ends the recursion: a root, or ".", is its own folder and gets no shorter, while each deeper
  // call works on a strictly shorter path.
  if (folder.size() >= path.size()) return std::string();
  // For a bare name find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is the
  // name.
  const std::string name = path.substr(path.find_last_of("\\/") + 1);
  if (!IsAscii(Wide(name))) return std::string();
  const std::string narrowFolder = NarrowPath(folder);
  if (narrowFolder.empty()) return std::string();
  const char last = narrowFolder.back();
  return narrowFolder + (last == '\\' || last == '/' ? "" : "\\") + name;
}

// Tells two causes apart: a path the system cannot reach is reported with the system's own error,
// while one that exists but has no usable narrow spelling gets a message about its name.
std::string NarrowPathOrFail(const std::string& path) {
  const std::string narrow = NarrowPath(path);
  if (!narrow.empty()) return narrow;
  if (GetFileAttributesW(Wide(path).c_str()) == INVALID_FILE_ATTRIBUTES)
    Fail(1, "cannot open " + path + ": " + Describe(static_cast<int>(HRESULT_FROM_WIN32(GetLastError()))));
  Fail(1, "cannot open " + path + ": the system's code page cannot name it and it has no short name");
}

// A work file beside `path`, with a name no other run takes; moved into place when done.
std::string WorkName(const std::string& path, const char* suffix) {
  // Staying in the target's folder keeps the later move on one volume, which MoveInto needs as it
  // does not allow a copy. For D:\out\a.xdw, process 1234 and ".new" the result is
  // D:\out\~xdwdoc1234.new. One process gets the same name again for the same folder and suffix,
  // so each work file must be moved away before the next is made.
  const std::string folder = FolderOf(path);
  const char last = folder.back();
  return folder + (last == '\\' || last == '/' ? "" : "\\") + "~xdwdoc" +
         std::to_string(GetCurrentProcessId()) + suffix;
}

void MoveInto(const std::string& work, const std::string& out) {
  if (!MoveFileExW(Wide(work).c_str(), Wide(out).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // Taken before the clean-up, since DeleteFileW can overwrite the last error and the message
    // would then give the wrong reason.
    const DWORD error = GetLastError();
    DeleteFileW(Wide(work).c_str());
    Fail(1, "cannot write " + out + ": " + Describe(static_cast<int>(HRESULT_FROM_WIN32(error))));
  }
}

// An open document, closed when the owner goes.
class OpenDocument {
 public:
  // A failed open throws out of the constructor, so code that has an OpenDocument can use its
  // handle without testing it.
  OpenDocument(const std::string& path, int mode) {
    XDW_OPEN_MODE m{sizeof m, mode, 1};
    Check(XDW_OpenDocumentHandle(NarrowPathOrFail(path).c_str(), &handle_, &m), "cannot open " + path);
  }
  // A copy would close the same handle a second time.
  OpenDocument(const OpenDocument&) = delete;
  OpenDocument& operator=(const OpenDocument&) = delete;
  ~OpenDocument() {
    if (handle_) XDW_CloseDocumentHandle(handle_, nullptr);
  }
  XDW_DOCUMENT_HANDLE Get() const { return handle_; }
  int PageCount(const std::string& path) const {
    XDW_DOCUMENT_INFO info{};
    // The size field is set before the call, as in the other records passed to the document API
    // here; the API has an error code for a wrong record size.
    info.size = sizeof info;
    Check(XDW_GetDocumentInformation(handle_, &info), "cannot read " + path);
    return info.pageCount;
  }

 private:
  XDW_DOCUMENT_HANDLE handle_ = nullptr;
};

// One PAGE argument of `new`.
struct PageRequest {
  // ParsePage sets either sizeName or image, never both, and CommandNew chooses between
  // AddGenerated and AddImage by whether image is empty.
  std::string sizeName;  // generated page
  std::string image;     // or an image file
  int width = 0, height = 0;
  int dpi = 0;  // 0: default (300 for generated pages, the recorded one for images)
  // Only generated pages use this value; AddImage replaces it according to the file's channel
  // count.
  bool colour = false;
  int compression = 1;
  int patternSeed = -1;  // a generated page filled with the tests' pattern; -1: drawn
};

// Takes the @DPI, :grey/:colour and +cN suffixes off `text`, in any order.
bool TakeSuffixes(std::string* text, PageRequest* page, bool allowColour) {
  // Strips one suffix per pass from the right. "A3L@200:colour+c5" loses +c5, then :colour, then
  // @200, and stops at "A3L". When an option is repeated the leftmost wins, as it is stored last.
  // The result is false only for a recognised suffix whose number is out of range; an unrecognised
  // one is left in the text as part of the name.
  for (;;) {
    const size_t at = text->find_last_of("@:+");
    // A mark in first place is kept, since cutting there would leave no name at all.
    if (at == std::string::npos || at == 0) return true;
    const std::string suffix = text->substr(at + 1);
    const char kind = (*text)[at];
    const bool digits = !suffix.empty() && suffix.find_first_not_of("0123456789") == std::string::npos;
    if (kind == '@' && digits) {
      if (!ParseInt(suffix, 10, 2400, &page->dpi)) return false;
    } else if (kind == ':' && allowColour && (suffix == "grey" || suffix == "gray")) {
      page->colour = false;
    } else if (kind == ':' && allowColour && (suffix == "colour" || suffix == "color")) {
      page->colour = true;
    } else if (kind == '+' && suffix.size() > 1 && suffix[0] == 'p') {
      if (!ParseInt(suffix.substr(1), 0, 99999999, &page->patternSeed)) return false;
    } else if (kind == '+' && suffix.size() > 1 && suffix[0] == 'c') {
      // Any type may be recorded, unknown ones (12, -1) included.
      const bool negative = suffix.size() > 2 && suffix[1] == '-';
      // ParseInt takes no sign, so the minus is skipped and applied afterwards: "+c-1" parses "1"
      // and stores -1.
      if (!ParseInt(suffix.substr(negative ? 2 : 1), 0, 99999999, &page->compression)) return false;
      if (negative) page->compression = -page->compression;
    } else {
      return true;  // part of the name itself, as the drive colon of a path
    }
    text->erase(at);
  }
}

// Tries the paper names first, then WxH with each side from 100 to 1000000, which is 1 mm to 10 m.
bool PaperSize(const std::string& name, int* width, int* height) {
  for (const PaperName& p : kPapers) {
    if (_stricmp(p.name, name.c_str()) == 0) {
      *width = p.width;
      *height = p.height;
      return true;
    }
  }
  const size_t x = name.find_first_of("xX");
  return x != std::string::npos && ParseInt(name.substr(0, x), 100, 1000000, width) &&
         ParseInt(name.substr(x + 1), 100, 1000000, height);
}

// The order of the tests decides ambiguous arguments. The whole argument is tried as a file first,
// so a file whose own name ends in something like "+c2" is taken as it stands. Then the text
// without suffixes is tried as a file and last as a paper size, so a file called A4P in the
// current folder wins over the paper.
PageRequest ParsePage(const std::string& arg) {
  PageRequest page;
  if (FileExists(arg)) {
    page.image = arg;
    return page;
  }
  std::string base = arg;
  PageRequest withSuffixes;
  if (TakeSuffixes(&base, &withSuffixes, true)) {
    if (FileExists(base)) {
      withSuffixes.image = base;
      return withSuffixes;
    }
    if (PaperSize(base, &withSuffixes.width, &withSuffixes.height)) {
      withSuffixes.sizeName = base;
      // Only generated pages get 300 here. An image keeps 0, which tells AddImage to use the
      // resolution recorded in the file.
      if (!withSuffixes.dpi) withSuffixes.dpi = 300;
      return withSuffixes;
    }
  }
  Usage("not a paper size, image file or page option: " + arg);
}

// Inserts page `number` with the pixels given (rows from the top down, `stride` bytes
// apart), recorded at the page's size, resolution and compression type.
void InsertPage(XDW_DOCUMENT_HANDLE doc, int number, const PageRequest& page, int pixelWidth,
                int pixelHeight, int stride, const void* pixels) {
  XDWTEST_RASTER_PAGE raster{};
  raster.size = sizeof raster;
  raster.width = page.width;
  raster.height = page.height;
  raster.resolution = page.dpi;
  raster.compression = page.compression;
  raster.colour = page.colour ? 1 : 0;
  raster.pixelWidth = pixelWidth;
  raster.pixelHeight = pixelHeight;
  raster.stride = stride;
  raster.pixels = pixels;
  Check(XdwTest_InsertRasterPage(doc, number, &raster), "cannot add page " + std::to_string(number));
}

void AddGenerated(XDW_DOCUMENT_HANDLE doc, int number, const PageRequest& page) {
  const uint32_t pw = xdw::PixelsFor(page.width, page.dpi), ph = xdw::PixelsFor(page.height, page.dpi);
  // Checked before any pixel memory is asked for, and it also keeps the later conversions to int
  // within the limit of kMaxSide.
  if (pw > xdw::kMaxSide || ph > xdw::kMaxSide) Fail(1, "page " + std::to_string(number) + " is too large");
  // Seed 0 is a valid pattern; only the default -1 means a drawn page.
  if (page.patternSeed >= 0) {
    const int channels = page.colour ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(pw) * ph * channels);
    for (uint32_t y = 0; y < ph; ++y) {
      uint8_t* row = &pixels[static_cast<size_t>(y) * pw * channels];
      for (uint32_t x = 0; x < pw; ++x) {
        if (page.colour) xdwpattern::Colour(page.patternSeed, x, y, row + 3 * x);
        else row[x] = xdwpattern::Grey(page.patternSeed, x, y);
      }
    }
    // Pattern rows are packed without padding, unlike the bitmap's, which are rounded up to 4
    // bytes: a grey row 5 pixels wide has stride 5 here and 8 in a PageBitmap.
    InsertPage(doc, number, page, static_cast<int>(pw), static_cast<int>(ph),
               static_cast<int>(pw) * channels, pixels.data());
    return;
  }
  PageBitmap bitmap;
  if (!bitmap.Create(static_cast<int>(pw), static_cast<int>(ph), page.colour))
    Fail(1, "page " + std::to_string(number) + ": not enough memory for its bitmap");
  // Widening byte by byte is enough because PaperSize accepted the name, so it holds only ASCII
  // letters, digits and the x between two numbers.
  std::wstring name(page.sizeName.begin(), page.sizeName.end());
  PageArt art{number, name, page.width, page.height, page.dpi, page.colour};
  if (!DrawPage(art, bitmap)) Fail(1, "page " + std::to_string(number) + ": drawing failed");
  InsertPage(doc, number, page, bitmap.Width(), bitmap.Height(), bitmap.Stride(), bitmap.Bits());
}

void AddImage(XDW_DOCUMENT_HANDLE doc, int number, const PageRequest& request) {
  std::unique_ptr<xdw::RowSource> image;
  Check(xdw::OpenImageFile(NarrowPathOrFail(request.image).c_str(), &image), "cannot read image " + request.image);
  PageRequest page = request;
  // A resolution given with @DPI wins, then the one recorded in the image, then 96. The value is
  // never 0, which the divisions below depend on.
  page.dpi = request.dpi ? request.dpi : image->dpi > 0 ? image->dpi : 96;
  page.colour = image->channels == 3;
  // The paper size follows from the pixels, at 2540 hundredths of a millimetre per inch, and half
  // the divisor rounds to nearest. 1000 pixels at 300 dpi give (2540000 + 150) / 300 = 8467, or
  // 84.67 mm. The 64-bit product keeps wide images from overflowing.
  page.width = static_cast<int>((static_cast<int64_t>(image->width) * 2540 + page.dpi / 2) / page.dpi);
  page.height = static_cast<int>((static_cast<int64_t>(image->height) * 2540 + page.dpi / 2) / page.dpi);
  const size_t rowBytes = xdw::RowBytes(image->width, image->channels);
  std::vector<uint8_t> pixels(rowBytes * image->height);
  // The source gives one row at a time, but InsertPage takes a single block with a fixed stride,
  // so the rows are gathered first.
  for (uint32_t y = 0; y < image->height; ++y) {
    const uint8_t* row = nullptr;
    Check(image->Row(y, &row), "cannot read image " + request.image);
    std::memcpy(pixels.data() + rowBytes * y, row, rowBytes);
  }
  InsertPage(doc, number, page, static_cast<int>(image->width), static_cast<int>(image->height),
             static_cast<int>(rowBytes), pixels.data());
}

int CommandNew(const std::vector<std::string>& args) {
  if (args.size() < 2) Usage("new needs an output file and at least one page");
  const std::string& out = args[0];
  std::vector<PageRequest> pages;
  // All arguments are parsed before anything is created, so a bad one ends the run with no file on
  // disk.
  for (size_t i = 1; i < args.size(); ++i) pages.push_back(ParsePage(args[i]));
  // Made beside the target and moved into place, so a failure leaves nothing half made.
  const std::string work = WorkName(out, ".new");
  Check(XdwTest_CreateDocument(NarrowPathOrFail(work).c_str()), "cannot write " + out);
  try {
    {
      // The inner scope closes the document before MoveInto renames the file. On an exception,
      // unwinding closes it before the handler deletes the file.
      OpenDocument doc(work, XDW_OPEN_EDIT);
      for (size_t i = 0; i < pages.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        if (pages[i].image.empty()) AddGenerated(doc.Get(), number, pages[i]);
        else AddImage(doc.Get(), number, pages[i]);
      }
      Check(XDW_SaveDocument(doc.Get(), nullptr), "cannot save " + out);
    }
  } catch (...) {
    DeleteFileW(Wide(work).c_str());
    throw;
  }
  MoveInto(work, out);
  return 0;
}

struct PageFacts {
  XDW_PAGE_INFO info;
  int colour;
};

// Size, resolution and compression come from one call and the colour flag from another. Either
// failing ends the command.
PageFacts Facts(XDW_DOCUMENT_HANDLE doc, int page, const std::string& path) {
  PageFacts f{};
  f.info.size = sizeof f.info;
  Check(XDW_GetPageInformation(doc, page, &f.info), "cannot read page " + std::to_string(page) + " of " + path);
  XDW_PAGE_COLOR_INFO colour{};
  colour.size = sizeof colour;
  Check(XDW_GetPageColorInformation(doc, page, &colour, nullptr),
        "cannot read page " + std::to_string(page) + " of " + path);
  f.colour = colour.colour;
  return f;
}

int CommandInfo(const std::vector<std::string>& args) {
  bool json = false;
  std::string path;
  for (const std::string& a : args) {
    if (a == "--json") json = true;
    else if (path.empty()) path = a;
    else Usage("info takes one document");
  }
  if (path.empty()) Usage("info needs a document");
  OpenDocument doc(path, XDW_OPEN_READ);
  const int count = doc.PageCount(path);
  // The whole report is gathered and written once at the end, so a page that cannot be read leaves
  // no partial JSON on stdout.
  std::string out;
  char line[256];
  if (json) out = "{\"pages\":[";
  else {
    std::snprintf(line, sizeof line, "%s: %d page%s\n", path.c_str(), count, count == 1 ? "" : "s");
    out = line;
  }
  for (int p = 1; p <= count; ++p) {
    const PageFacts f = Facts(doc.Get(), p, path);
    if (json) {
      // The comma goes before every page but the first, and a document without pages still gives a
      // valid {"pages":[]}.
      std::snprintf(line, sizeof line,
                    "%s{\"width\":%d,\"height\":%d,\"resolution\":%d,\"compression\":%d,\"colour\":%d}",
                    p > 1 ? "," : "", f.info.width, f.info.height, f.info.resolution,
                    f.info.compression, f.colour);
    } else {
      std::snprintf(line, sizeof line, "page %d: %d x %d, %d dpi, compression %d, %s\n", p,
                    f.info.width, f.info.height, f.info.resolution, f.info.compression,
                    f.colour ? "colour" : "grey");
    }
    out += line;
  }
  if (json) out += "]}\n";
  Write(stdout, out);
  return 0;
}

// With 0 as its number GetTempFileNameA picks an unused name and creates an empty file there to
// reserve it, so the caller has to delete it even when nothing is written.
std::string TempImagePath() {
  char dir[MAX_PATH + 1], name[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof dir, dir);
  if (n == 0 || n > MAX_PATH || !GetTempFileNameA(dir, "xdd", 0, name))
    Fail(1, "cannot make a file in the temporary folder");
  return name;
}

// Goes through a temporary image: the document API renders into it, OpenImageFile reads it back by
// rows, and WritePng writes a work file that is moved to `out` only when complete.
void RenderPage(XDW_DOCUMENT_HANDLE doc, const std::string& path, int page, int dpi,
                const std::string& out) {
  const PageFacts f = Facts(doc, page, path);
  XDW_IMAGE_OPTION option{};
  option.size = sizeof option;
  // Without --dpi the page's own resolution is used, held to the 10 to 600 that --dpi also
  // accepts: a 1200 dpi page is rendered at 600.
  option.resolution = dpi ? dpi : std::min(600, std::max(10, f.info.resolution));
  option.colour = f.colour ? XDW_IMAGE_COLOUR : XDW_IMAGE_GREY;
  const std::string bmp = TempImagePath();
  // Deletes the temporary image on every way out, exceptions included. It must stay declared after
  // bmp, which it refers to, and before image, so that the reader is destroyed before its file is
  // deleted.
  struct Remove {
    const std::string& path;
    ~Remove() { DeleteFileA(path.c_str()); }
  } remove{bmp};
  Check(XDW_ConvertPageToImageFile(doc, page, bmp.c_str(), &option),
        "cannot render page " + std::to_string(page) + " of " + path);
  std::unique_ptr<xdw::RowSource> image;
  Check(xdw::OpenImageFile(bmp.c_str(), &image), "cannot read the rendered page");
  const std::string work = WorkName(out, ".png");
  const int written = xdw::WritePng(NarrowPathOrFail(work).c_str(), *image);
  // The partial work file has to go before Check, which throws.
  if (written != 0) {
    DeleteFileW(Wide(work).c_str());
    Check(written, "cannot write " + out);
  }
  MoveInto(work, out);
}

int CommandRender(const std::vector<std::string>& args) {
  std::vector<std::string> plain;
  int dpi = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--dpi") {
      // The option may stand anywhere among the arguments; its value is skipped so that it is not
      // counted as one of the three plain ones.
      if (i + 1 >= args.size() || !ParseInt(args[i + 1], 10, 600, &dpi))
        Usage("--dpi needs a resolution from 10 to 600");
      ++i;
    } else {
      plain.push_back(args[i]);
    }
  }
  if (plain.size() != 3) Usage("render needs a document, a page number or 'all', and an output");
  const std::string& path = plain[0];
  OpenDocument doc(path, XDW_OPEN_READ);
  const int count = doc.PageCount(path);
  if (plain[1] == "all") {
    const std::string& dir = plain[2];
    // A folder that is already there is fine. Only the last level of the path is created, so its
    // parent must exist.
    if (!CreateDirectoryW(Wide(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      Fail(1, "cannot make folder " + dir);
    for (int p = 1; p <= count; ++p) {
      char name[32];
      // Padding to three digits keeps the files in page order when sorted by name, as in
      // page-007.png; page 1000 simply gets a longer name.
      std::snprintf(name, sizeof name, "\\page-%03d.png", p);
      RenderPage(doc.Get(), path, p, dpi, dir + name);
    }
    return 0;
  }
  int page = 0;
  // Text that is no page number is a usage error with exit code 2, while a number past the last
  // page depends on the document and gives 1.
  if (!ParseInt(plain[1], 1, 1000000, &page)) Usage("not a page number: " + plain[1]);
  if (page > count) Fail(1, path + " has no page " + plain[1] + " (it has " + std::to_string(count) + ")");
  RenderPage(doc.Get(), path, page, dpi, plain[2]);
  return 0;
}

}  // namespace

int main() {
  // Output ends lines with a bare line feed, the same bytes on every system.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  try {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) Fail(1, "cannot read the command line");
    std::vector<std::string> all;
    for (int i = 0; i < argc; ++i) all.push_back(Utf8(argv[i]));
    // The argument array is one block owned by the caller, released once every string has been
    // copied.
    LocalFree(argv);
    if (all.size() < 2) Usage("no command");
    const std::string command = all[1];
    const std::vector<std::string> args(all.begin() + 2, all.end());
    if (command == "new") return CommandNew(args);
    if (command == "info") return CommandInfo(args);
    if (command == "render") return CommandRender(args);
    Usage("unknown command " + command);
  } catch (const Failure& f) {
    // Fail has already written the message, so nothing more is printed.
    return f.exitCode;
  } catch (const std::bad_alloc&) {
    // Printed directly because Write and Fail build strings, which could run out of memory again.
    std::fprintf(stderr, "xdwdoc: out of memory\n");
    return 1;
  }
}

// Fixtures for the document API tests.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace xdwtest {

namespace {

// Deletes the folder with all it holds, depth first, since Windows removes only empty folders. A
// folder that doesn't exist is no error: the search fails and so does the removal, both
// unreported.
void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      // Without this the recursion would go into the folder itself and up into its parent.
      if (name == "." || name == "..") continue;
      const std::string path = dir + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        // DeleteFileA refuses read-only files, so the attribute is cleared first.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &found));
    // An open search handle keeps the folder in use, so it is closed before the folder is removed.
    FindClose(find);
  }
  RemoveDirectoryA(dir.c_str());
}

// Reads four bytes without a bounds check; ReadBmp checks the file's length before calling it.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// The process id keeps parallel test programs apart and the counter keeps folders within one
// program apart: the first folder of process 0x1a2c is xdwtest-1a2c-1.
TempFolder::TempFolder() {
  char dir[MAX_PATH + 1];
  GetTempPathA(sizeof dir, dir);
  static int serial = 0;
  char name[64];
  std::snprintf(name, sizeof name, "xdwtest-%lx-%d", GetCurrentProcessId(), ++serial);
  path_ = std::string(dir) + name;
  // Windows reuses process ids, so a folder left by a run that was killed may have the same name.
  // The tests must start from an empty one.
  RemoveTree(path_);
  CreateDirectoryA(path_.c_str(), nullptr);
}

// Windows doesn't normally delete files that are still open, so declare the folder before the
// objects that hold files in it; they are then destroyed first.
TempFolder::~TempFolder() { RemoveTree(path_); }

// Lengths are in hundredths of a millimetre, 2540 to the inch, and adding 1270 rounds to the
// nearest pixel: 21000 at 10 dpi is 82.68, and 211270 / 2540 gives 83. The product is taken in 64
// bits so that long pages at high resolution don't overflow.
uint32_t Pixels(int length, int dpi) {
  return static_cast<uint32_t>((static_cast<int64_t>(length) * dpi + 1270) / 2540);
}

// Depends only on its arguments, so a test can work out the expected value of a pixel: seed 1 at
// (10, 2) gives 30 + 14 + 37 = 81. Results stay within 0 to 250.
uint8_t PatternGrey(int seed, uint32_t x, uint32_t y) {
  return static_cast<uint8_t>((x * 3 + y * 7 + static_cast<uint32_t>(seed) * 37) % 251);
}

// The channels use different weights and moduli, so swapped channels or axes show up. Red ignores
// the seed: at (100, 50) it is 550 % 239 = 72.
void PatternColour(int seed, uint32_t x, uint32_t y, uint8_t bgr[3]) {
  bgr[0] = static_cast<uint8_t>((x + static_cast<uint32_t>(seed) * 11) % 251);
  bgr[1] = static_cast<uint8_t>((y * 3 + static_cast<uint32_t>(seed) * 5) % 241);
  bgr[2] = static_cast<uint8_t>((x * 5 + y) % 239);
}

// The ASSERT macros return from this function only, so a caller goes on after a failure unless it
// checks for one itself.
void MakeDocument(const std::string& path, const std::vector<PageSpec>& pages) {
  ASSERT_EQ(0, XdwTest_CreateDocument(path.c_str()));
  Doc doc(path);
  ASSERT_NE(nullptr, doc.Get());
  for (size_t i = 0; i < pages.size(); ++i) {
    const PageSpec& p = pages[i];
    const uint32_t w = Pixels(p.width, p.dpi), h = Pixels(p.height, p.dpi);
    const int ch = p.colour ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * ch);
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = &pixels[static_cast<size_t>(y) * w * ch];
      for (uint32_t x = 0; x < w; ++x) {
        if (p.colour) PatternColour(p.seed, x, y, row + 3 * x);
        else row[x] = PatternGrey(p.seed, x, y);
      }
    }
    XDWTEST_RASTER_PAGE r{};
    r.size = sizeof r;
    r.width = p.width;
    r.height = p.height;
    r.resolution = p.dpi;
    r.compression = p.compression;
    r.colour = p.colour ? 1 : 0;
    r.pixelWidth = static_cast<int>(w);
    r.pixelHeight = static_cast<int>(h);
    // Rows are packed without padding, unlike those of a BMP file.
    r.stride = static_cast<int>(w) * ch;
    // The buffer lives for this turn of the loop only, and the save comes after the loop.
    r.pixels = pixels.data();
    // Positions count from 1, so i + 1 puts each page after those already inserted.
    ASSERT_EQ(0, XdwTest_InsertRasterPage(doc.Get(), static_cast<int>(i + 1), &r));
  }
  ASSERT_EQ(0, XDW_SaveDocument(doc.Get(), nullptr));
  // Saved and closed before returning, because callers read the file's bytes straight away.
  ASSERT_EQ(0, doc.Close());
}

int Doc::Open(const std::string& path, int mode) {
  // Releases an earlier document, whose handle would otherwise be overwritten and lost. It also
  // makes h_ null before the call, so a failed open doesn't leave an old handle in it.
  Close();
  XDW_OPEN_MODE m{sizeof m, mode, 1};
  return XDW_OpenDocumentHandle(path.c_str(), &h_, &m);
}

int Doc::Close() {
  // Closing with nothing open counts as success, so Close may be called repeatedly.
  if (!h_) return 0;
  const int rc = XDW_CloseDocumentHandle(h_, nullptr);
  // Cleared even when closing failed, so the same handle is never closed twice.
  h_ = nullptr;
  return rc;
}

int Doc::PageCount() const {
  XDW_DOCUMENT_INFO info{};
  info.size = sizeof info;
  // EXPECT rather than ASSERT here and in the getters below: googletest's fatal assertions work
  // only in functions that return void.
  EXPECT_EQ(0, XDW_GetDocumentInformation(h_, &info));
  return info.pageCount;
}

XDW_PAGE_INFO Doc::Page(int page) const {
  XDW_PAGE_INFO info{};
  info.size = sizeof info;
  EXPECT_EQ(0, XDW_GetPageInformation(h_, page, &info)) << "page " << page;
  return info;
}

int Doc::Colour(int page) const {
  XDW_PAGE_COLOR_INFO info{};
  info.size = sizeof info;
  EXPECT_EQ(0, XDW_GetPageColorInformation(h_, page, &info, nullptr)) << "page " << page;
  return info.colour;
}

// Reads an uncompressed 8-bit or 24-bit BMP into tightly packed rows, top row first, whichever way
// the file stores them. Anything else gives false.
bool ReadBmp(const std::string& path, Image* image) {
  const std::vector<uint8_t> f = ReadFileBytes(path);
  // 54 bytes are the 14-byte file header and the 40-byte info header, which hold all the fixed
  // fields read below.
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return false;
  const uint32_t offset = Le32(&f[10]);
  const int32_t w = static_cast<int32_t>(Le32(&f[18]));
  const int32_t h = static_cast<int32_t>(Le32(&f[22]));
  const int bits = f[28] | (f[29] << 8);
  if (w <= 0 || h == 0 || (bits != 8 && bits != 24) || Le32(&f[30]) != 0) return false;
  // A negative height is the BMP way of saying that the top row comes first.
  const bool topDown = h < 0;
  // From here on a false result leaves the new dimensions in image without matching pixels.
  image->width = static_cast<uint32_t>(w);
  image->height = static_cast<uint32_t>(topDown ? -h : h);
  image->bitCount = bits;
  image->channels = bits == 8 ? 1 : 3;
  image->pelsPerMetre = Le32(&f[38]);
  // BMP rows are padded to a multiple of four bytes: 83 grey pixels take 84 bytes, and 165 colour
  // pixels take 496 instead of 495.
  const size_t stride = (static_cast<size_t>(image->width) * (bits / 8) + 3) & ~static_cast<size_t>(3);
  if (offset + stride * image->height > f.size()) return false;
  // The palette follows the info header, whose size is stored at byte 14; with a size of 40 it
  // starts at byte 54.
  const uint8_t* palette = &f[14 + Le32(&f[14])];
  image->pixels.resize(static_cast<size_t>(image->width) * image->height * image->channels);
  for (uint32_t y = 0; y < image->height; ++y) {
    const uint8_t* src = &f[offset + stride * (topDown ? y : image->height - 1 - y)];
    uint8_t* dst = &image->pixels[static_cast<size_t>(y) * image->width * image->channels];
    if (bits == 8) {
      // Palette entries are four bytes, blue first. Taking one channel is enough for a grey
      // palette, where blue, green and red are equal.
      for (uint32_t x = 0; x < image->width; ++x) dst[x] = palette[4 * src[x]];
    } else {
      std::copy(src, src + 3 * image->width, dst);
    }
  }
  return true;
}

Image RenderPage(XDW_DOCUMENT_HANDLE doc, int page, int dpi, bool colour, const std::string& bmp) {
  XDW_IMAGE_OPTION option{sizeof option, dpi, colour ? XDW_IMAGE_COLOUR : XDW_IMAGE_GREY};
  Image image;
  EXPECT_EQ(0, XDW_ConvertPageToImageFile(doc, page, bmp.c_str(), &option));
  EXPECT_TRUE(ReadBmp(bmp, &image)) << bmp;
  return image;
}

// Runs a command line to its end and returns its exit code, or -1 if it couldn't be started.
// Output goes to files instead of pipes, so the child can't block on a full pipe while this thread
// waits. There is no time limit.
int RunProcess(const std::string& commandLine, const std::vector<std::string>& environment,
               std::string* out, std::string* err) {
  // The environment block: ours, with the extra variables replacing any of that name.
  auto wide = [](const std::string& s) {
    std::wstring w(s.size() + 1, L'\0');
    // The length -1 makes the count include the terminating null, which is taken off again: "abc"
    // converts to 4 units and w ends up with 3.
    w.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0],
                                                     static_cast<int>(w.size())) - 1));
    return w;
  };
  std::vector<std::wstring> vars;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    // The block is a run of null-terminated strings closed by an empty one.
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsW(env);
  }
  for (const std::string& extra : environment) {
    const std::wstring w = wide(extra);
    // The name keeps its '=', so PATH= doesn't also match PATHEXT=. Each extra variable must
    // contain one: without it the name is empty and would match every variable.
    const std::wstring name = w.substr(0, w.find(L'=') + 1);
    vars.erase(std::remove_if(vars.begin(), vars.end(),
                              [&](const std::wstring& v) {
                                // Windows ignores case in variable names, so Path= is replaced by
                                // PATH= too.
                                return _wcsnicmp(v.c_str(), name.c_str(), name.size()) == 0;
                              }),
               vars.end());
    vars.push_back(w);
  }
  std::wstring block;
  for (const std::wstring& v : vars) block += v + L'\0';
  block += L'\0';

  // A child inherits every inheritable handle of the process: its own output files, and
  // also those of a child of another thread made meanwhile, or a file that thread is
  // reading (the C run-time's files are inheritable). Such a child would hold another
  // run's files open past their deletion. So inheritable handles exist only under this
  // lock: while a child is started, and while its output is read and deleted.
  static std::mutex lock;
  static int serial = 0;
  char temp[MAX_PATH + 1];
  GetTempPathA(sizeof temp, temp);
  std::string outPath, errPath;
  PROCESS_INFORMATION pi{};
  BOOL started = FALSE;
  {
    std::lock_guard<std::mutex> hold(lock);
    const std::string base = std::string(temp) + "xdwrun-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(++serial);
    outPath = base + ".out";
    errPath = base + ".err";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outFile = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE errFile = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outFile;
    si.hStdError = errFile;
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    std::wstring mutableLine = wide(commandLine);
    // Handles must be inherited for the redirected output to reach the child, and the flag tells
    // Windows that the block is in wide characters.
    started = CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, &block[0], nullptr, &si, &pi);
    // Closed while the lock is still held, so no child started by another thread can inherit them.
    CloseHandle(outFile);
    CloseHandle(errFile);
  }
  DWORD code = static_cast<DWORD>(-1);
  if (started) {
    // The wait is outside the lock, so children of several threads can run side by side.
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  std::lock_guard<std::mutex> hold(lock);
  const std::vector<uint8_t> o = ReadFileBytes(outPath), e = ReadFileBytes(errPath);
  // Either pointer may be null when that output isn't wanted.
  if (out) out->assign(o.begin(), o.end());
  if (err) err->assign(e.begin(), e.end());
  DeleteFileA(outPath.c_str());
  DeleteFileA(errPath.c_str());
  return started ? static_cast<int>(code) : -1;
}

std::string BesideThisProgram(const std::string& name) {
  char self[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string dir(self, n);
  // Keeps the folder with its last backslash: C:\t\a.exe and b.exe give C:\t\b.exe.
  return dir.substr(0, dir.find_last_of('\\') + 1) + name;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode leaves the carriage return in place, so it is dropped here and both kinds of
    // line ending give the same lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A file that can't be opened gives an empty vector, just like an empty file. RunProcess relies on
// this when an output file was not created.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the old contents, so a shorter version leaves no tail of a longer one. The stream
// closes on return, and the file can be opened straight after.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// True for folders as well as files.
bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace xdwtest

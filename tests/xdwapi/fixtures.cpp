// Fixtures for the document API tests.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace xdwtest {

namespace {

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int Doc::Open(const std::string& path, int mode) {
  Close();
  XDW_OPEN_MODE m{sizeof m, mode, 1};
  return XDW_OpenDocumentHandle(path.c_str(), &h_, &m);
}

int Doc::Close() {
  if (!h_) return 0;
  const int rc = XDW_CloseDocumentHandle(h_, nullptr);
  h_ = nullptr;
  return rc;
}

int Doc::PageCount() const {
  XDW_DOCUMENT_INFO info{};
  info.size = sizeof info;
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

int MakeCall(const DocumentCall& call, XDW_DOCUMENT_HANDLE doc, const std::string& image) {
  int other = 0;
  void* reserved = call.reserved ? &other : nullptr;
  const std::string path = image + call.suffix;
  XDW_IMAGE_OPTION render = call.render;
  XDW_CREATE_OPTION create = call.create;
  switch (call.target) {
    case Target::kDocumentInfo: {
      auto info = Sized<XDW_DOCUMENT_INFO>(call.record);
      return XDW_GetDocumentInformation(doc, call.record ? &info : nullptr);
    }
    case Target::kPageInfo: {
      auto info = Sized<XDW_PAGE_INFO>(call.record);
      return XDW_GetPageInformation(doc, call.page, &info);
    }
    case Target::kColourInfo: {
      auto info = Sized<XDW_PAGE_COLOR_INFO>(call.record);
      return XDW_GetPageColorInformation(doc, call.page, &info, reserved);
    }
    case Target::kRender: return XDW_ConvertPageToImageFile(doc, call.page, path.c_str(), &render);
    case Target::kDelete: return XDW_DeletePage(doc, call.page, reserved);
    case Target::kCreate:
      return XDW_CreateXdwFromImageFileAndInsertDocument(doc, call.page, path.c_str(), &create,
                                                         reserved);
    case Target::kSave: return XDW_SaveDocument(doc, reserved);
    case Target::kClose: return XDW_CloseDocumentHandle(doc, reserved);
  }
  return 0;
}

bool ReadBmp(const std::string& path, Image* image) {
  const std::vector<uint8_t> f = ReadFileBytes(path);
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return false;
  const uint32_t offset = Le32(&f[10]);
  const int32_t w = static_cast<int32_t>(Le32(&f[18]));
  const int32_t h = static_cast<int32_t>(Le32(&f[22]));
  const int bits = f[28] | (f[29] << 8);
  if (w <= 0 || h == 0 || (bits != 8 && bits != 24) || Le32(&f[30]) != 0) return false;
  const bool topDown = h < 0;
  image->width = static_cast<uint32_t>(w);
  image->height = static_cast<uint32_t>(topDown ? -h : h);
  image->bitCount = bits;
  image->channels = bits == 8 ? 1 : 3;
  image->pelsPerMetre = Le32(&f[38]);
  const size_t stride = (static_cast<size_t>(image->width) * (bits / 8) + 3) & ~static_cast<size_t>(3);
  if (offset + stride * image->height > f.size()) return false;
  const uint8_t* palette = &f[14 + Le32(&f[14])];
  image->pixels.resize(static_cast<size_t>(image->width) * image->height * image->channels);
  for (uint32_t y = 0; y < image->height; ++y) {
    const uint8_t* src = &f[offset + stride * (topDown ? y : image->height - 1 - y)];
    uint8_t* dst = &image->pixels[static_cast<size_t>(y) * image->width * image->channels];
    if (bits == 8) {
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

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  const std::string bytes = testkit::FileBytes(testkit::FromSystemCodePage(path));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  testkit::WriteFileBytes(testkit::FromSystemCodePage(path), std::string(bytes.begin(), bytes.end()));
}

}  // namespace xdwtest

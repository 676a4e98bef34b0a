// The few stb_image calls used here, behind our own names so only one file sees stb.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace xdw {

struct StbFree {
  void operator()(uint8_t* p) const;
};
using StbPixels = std::unique_ptr<uint8_t, StbFree>;

// Size and channel count of a PNG, JPEG or BMP held in memory; false when unreadable.
bool StbInfo(const uint8_t* data, size_t size, int* width, int* height, int* channels);

// Decodes to `channels` (1 grey or 3 red-green-blue) bytes per pixel; null on failure.
StbPixels StbDecode(const uint8_t* data, size_t size, int channels, int* width, int* height);

}  // namespace xdw

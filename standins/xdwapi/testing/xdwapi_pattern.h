// The pattern of a generated test page, in which every pixel tells where it came from:
// the document tool fills pages with it ("+pSEED"), and the tests check rendered and
// placed pixels against it. The seed tells pages of one document apart.
#pragma once

#include <cstdint>

namespace xdwpattern {

// The grey value of the pixel at (x, y).
inline uint8_t Grey(int seed, uint32_t x, uint32_t y) {
  return static_cast<uint8_t>((x * 3 + y * 7 + static_cast<uint32_t>(seed) * 37) % 251);
}

// The blue, green and red of the pixel at (x, y).
inline void Colour(int seed, uint32_t x, uint32_t y, uint8_t bgr[3]) {
  bgr[0] = static_cast<uint8_t>((x + static_cast<uint32_t>(seed) * 11) % 251);
  bgr[1] = static_cast<uint8_t>((y * 3 + static_cast<uint32_t>(seed) * 5) % 241);
  bgr[2] = static_cast<uint8_t>((x * 5 + y) % 239);
}

}  // namespace xdwpattern

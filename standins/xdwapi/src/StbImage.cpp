// The stb_image decoder, limited to the formats a page image comes in.
#include "StbImage.h"

#include <climits>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmisleading-indentation"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
// Must precede the include: stb rejects images wider or taller than this, the same bound as
// kMaxSide.
#define STBI_MAX_DIMENSIONS 65535
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace xdw {

void StbFree::operator()(uint8_t* p) const { stbi_image_free(p); }

bool StbInfo(const uint8_t* data, size_t size, int* width, int* height, int* channels) {
  // stb takes the length as an int, so a larger size would not survive the cast below.
  if (size > INT_MAX) return false;
  // Parses only the headers, so the size can be checked before any pixels are allocated.
  return stbi_info_from_memory(data, static_cast<int>(size), width, height, channels) != 0;
}

StbPixels StbDecode(const uint8_t* data, size_t size, int channels, int* width, int* height) {
  if (size > INT_MAX) return nullptr;
  int comp = 0;
  // comp receives the file's own channel count, which is dropped because the pixels are already
  // converted to `channels`.
  return StbPixels(stbi_load_from_memory(data, static_cast<int>(size), width, height, &comp, channels));
}

}  // namespace xdw

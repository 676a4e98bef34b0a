// The command's name and icons.
#include "CommandRegistration.h"

#include "Texts.h"
#include "resource.h"

#include <cstring>

// Keeps the command's name as constant bytes and serves it, with the icons, to the exported
// functions.
const char kCommandName[kCommandNameSize] = SJIS_COMMAND_NAME;
// 2 ASCII bytes + 6 two-byte characters + the zero = 15; a shorter literal would otherwise be
// zero-padded silently.
static_assert(sizeof(SJIS_COMMAND_NAME) == kCommandNameSize, "the name fills the array");

int EnumerateCommandName(char* buffer, int bufferSize, int* requiredSize) {
  // Stored before the buffer test, so a call with a null buffer still learns the size.
  if (requiredSize != nullptr) *requiredSize = kCommandNameSize;
  if (bufferSize < kCommandNameSize || buffer == nullptr) return 0;
  std::memcpy(buffer, kCommandName, kCommandNameSize);
  return 1;
}

HICON LoadCommandIcon(HINSTANCE module, int large) {
  if (large != 0) return LoadIconW(module, MAKEINTRESOURCEW(IDI_COMMAND_LARGE));
  return static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(IDI_COMMAND_SMALL), IMAGE_ICON, 16, 16, 0));
}

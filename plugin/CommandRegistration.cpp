// The command's name and icons.
#include "CommandRegistration.h"

#include "resource.h"

#include <cstring>

const char kCommandName[kCommandNameSize] = {
    0x41, 0x33,                                // A3
    static_cast<char>(0x83), 0x79,             // ペ
    static_cast<char>(0x81), 0x5B,             // ー
    static_cast<char>(0x83), 0x57,             // ジ
    static_cast<char>(0x82), static_cast<char>(0xCC),  // の
    static_cast<char>(0x95), static_cast<char>(0xAA),  // 分
    static_cast<char>(0x8A), static_cast<char>(0x84),  // 割
    0x00};

int EnumerateCommandName(char* buffer, int bufferSize, int* requiredSize) {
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

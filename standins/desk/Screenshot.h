// Saves a window as it shows on the screen to a 24-bit BMP file.
#pragma once

#include <windows.h>

#include <string>

bool SaveWindowBitmap(HWND hwnd, const std::wstring& path);

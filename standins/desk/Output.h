// Lines on standard output as UTF-8, each written whole and at once, so another
// program can follow the desk while it runs.
#pragma once

#include <string>

void PrintLine(const std::wstring& line);

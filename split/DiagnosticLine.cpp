// Writes one diagnostic line to standard output and flushes it.
#include "DiagnosticLine.h"

#include <cstdarg>
#include <cstdio>

void WriteDiagnosticLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

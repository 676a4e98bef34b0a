// Writes diagnostic lines to standard output, flushed at once.
#include "DiagnosticLine.h"

#include <cstdarg>
#include <cstdio>

// Formats lines straight to stdout; CallFailed reports through the same writer, so its lines are
// flushed too.
void WriteDiagnosticLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

int CallFailed(int code, const char* call, const char* detail) {
  if (detail != nullptr) {
    // %x takes an unsigned value, so a negative code prints as its bit pattern: -1 gives
    // 0xffffffff.
    WriteDiagnosticLine("%s error 0x%x [%s]\n", call, static_cast<unsigned>(code), detail);
  } else {
    WriteDiagnosticLine("%s error 0x%x\n", call, static_cast<unsigned>(code));
  }
  return code;
}

// Fault injection and the call journal: what tests use to make calls fail on purpose
// and to see which calls were made with what.
#pragma once

#include <string>

namespace xdw {

// What a fault entry makes of one call: the code it fails with (0: it runs normally)
// and, for the conversion, whether it writes part of its image before it fails.
struct Injected {
  int code = 0;
  bool partial = false;
};

// Numbers this call of `name` (from 1 within the process), waits first while a hold
// chosen for it is not released, and returns what it must do.
Injected NextCall(const char* name);

// Cuts the file at `path` (the system code page) to the first half of its bytes, as a
// conversion that fails part-way through its writing leaves it.
void KeepFirstHalf(const char* path);

int SetFaults(const char* spec);  // number of malformed entries
void ResetCounters();
int CallCount(const char* name);

// One journal line: the call's name, then key=value pairs, then " -> " and the result.
class JournalLine {
 public:
  explicit JournalLine(const char* name);
  JournalLine& Int(const char* key, int value);
  JournalLine& Ptr(const char* key, const void* value);
  JournalLine& Str(const char* key, const char* value);
  // When the call began, on the system's performance clock, how long it took, and how
  // long writing the process's previous journal line took, as at=N.NNN ms=N.NNN
  // journal.ms=N.NNN (milliseconds), so the time between calls can be told too.
  JournalLine& Timing(double startMs, double ms);
  // Appends the line with its result, when a journal is on.
  void Finish(int result);

 private:
  std::string text_;
};

bool JournalOn();
void SetJournal(const char* path);

}  // namespace xdw

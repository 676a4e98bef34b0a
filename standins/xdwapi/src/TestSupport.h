// Fault injection and the call journal: what tests use to make calls fail on purpose
// and to see which calls were made with what.
#pragma once

#include <string>

namespace xdw {

// Numbers this call of `name` (from 1 within the process), waits first while a hold
// chosen for it is not released, and returns the code it must fail with, or 0 when it
// runs normally.
int NextCall(const char* name);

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

// Diagnostic lines of the document work: narrow text on standard output.
#pragma once

// printf-style; the line is flushed at once, since the statically linked run-time
// would otherwise hold it until the process ends.
void WriteDiagnosticLine(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Writes the line of a failed call, "<call> error 0x<code>" with " [<detail>]" when a
// detail is given, and returns `code`, so that a failing step passes its code on.
int CallFailed(int code, const char* call, const char* detail = nullptr);

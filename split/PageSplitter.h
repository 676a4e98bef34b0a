// Splits every A3 page of one document in place into two A4 pages and saves it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>

// Compression mapping: the code that both halves get for an A3 page's compression type.
struct CompressionMapping {
  int type;
  int code;
};
extern const CompressionMapping kCompressionMappings[];
extern const std::size_t kCompressionMappingCount;
constexpr int kDefaultCompressionCode = 1;  // for every type not in the table
int CompressionCodeFor(int compressionType);

// Attempts at opening the document, with this pause after each failed one: whoever has
// just written the file may still hold it.
constexpr int kOpenAttempts = 5;
constexpr DWORD kOpenRetryPauseMs = 1000;

// Opens `documentPath` (narrow, system code page), replaces each A3 page by its two
// halves at `splitZoom` percent, posts WM_SPLIT_PROGRESS to `progressWindow` after
// each replacement, saves and closes. Polls g_hCancelEvent before each page.
// Returns 0 when saved and closed, 1 when cancelled (closed without saving), -1 when
// the temporary folder cannot be obtained or is too long for the work image path,
// otherwise the failing call's error code. The document is never left open.
int dwSplitA3Pages(const char* documentPath, HWND progressWindow, int splitZoom);

// What dwSplitA3Pages calls beside the document API that a test must replace, since it
// would otherwise wait for it; the default is the real call, which the form above passes.
// A replacement is any callable, so it keeps what it records with it.
struct PageSplitterCalls {
  // The pause after a failed open.
  std::function<void(DWORD milliseconds)> openRetryPause = ::Sleep;
};
int dwSplitA3Pages(const char* documentPath, HWND progressWindow, int splitZoom,
                   const PageSplitterCalls& calls);

// The exports of XDWAPI.dll. Each document call is numbered for fault injection,
// guarded so no exception leaves the DLL, and written to the journal with its
// arguments and records as they stand when it returns, and the time it took.
#include <new>
#include <string>

#include "Api.h"
#include "TestSupport.h"
#include "xdwapi.h"
#include "xdwapi_testing.h"

namespace {

using xdw::JournalLine;

// What an injected fault does besides giving its code: nothing, or, for the close,
// the close itself, since a close releases the handle whatever it reports.
enum class OnFault { kNothing, kStillDone };

// The default cut. ParseFault refuses a partial fault for any name but the conversion's, so the
// other exports need no cut of their own.
struct NothingWritten {
  void operator()() const {}
};

// A partial fault (the conversion's alone) runs the call and then `cutWritten`, which
// leaves part of what it wrote, before the call fails.
template <typename Body, typename Describe, typename Cut = NothingWritten>
int Traced(const char* name, Body body, Describe describe, OnFault onFault = OnFault::kNothing,
           Cut cutWritten = Cut()) {
  // Taken before NextCall, because a held call waits in there: the time it was held is part of the
  // ms that the journal shows.
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceCounter(&start);
  // Raises the call's counter even when a fault then replaces the call, so it must run exactly
  // once per export call. Counting starts at 1: NAME#2=5 lets the first call through and fails the
  // second.
  const xdw::Injected fault = xdw::NextCall(name);
  int result = fault.code;
  // A plain fault skips the body, so the document stays as it was. With
  // XDW_CloseDocumentHandle#1=5 the body still runs, but its own result is dropped and the caller
  // gets 5.
  if (fault.code == 0 || fault.partial || onFault == OnFault::kStillDone) {
    try {
      const int done = body();
      if (fault.code == 0) result = done;
      // Cut only after a conversion that succeeded. The injected code is returned in either case.
      if (fault.partial && done == 0) cutWritten();
    } catch (const std::bad_alloc&) {
      // An exception yields to an injected code just as a normal result does, so a test sees the
      // code it asked for.
      if (fault.code == 0) result = XDW_E_OUT_OF_MEMORY;
    } catch (...) {
      if (fault.code == 0) result = XDW_E_CORRUPT;
    }
  }
  if (xdw::JournalOn()) {
    // Read before the line is built, so that the cost of journalling stays out of the call's own
    // time.
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    JournalLine line(name);
    // Runs after the body, which is why output records can show what the call filled in.
    describe(line, result);
    // Milliseconds per tick: at 10,000,000 ticks a second this is 0.0001, so 25,000 ticks give 2.5
    // ms. The start is the raw counter put in milliseconds, not a time of day.
    const double msPerTick = 1000.0 / static_cast<double>(frequency.QuadPart);
    line.Timing(static_cast<double>(start.QuadPart) * msPerTick,
                static_cast<double>(end.QuadPart - start.QuadPart) * msPerTick);
    // The code is written as a signed decimal: an injected 0x80070020 appears as -2147024864.
    line.Finish(result);
  }
  return result;
}

// An output record's fields are what the call wrote on success and what the caller
// passed on failure. A record's fields are listed only when its size is right, so a short record is never
// read past its end.
template <typename Rec, typename Fields>
void Record(JournalLine& line, const char* key, const Rec* r, Fields fields) {
  if (!r) {
    line.Ptr(key, nullptr);
    return;
  }
  std::string prefix(key);
  // Logged even when it is wrong, since it then explains why no fields follow. The prefix "info"
  // gives keys such as info.size and info.pageCount; JournalLine copies the key at once, so the
  // temporary string may go afterwards.
  line.Int((prefix + ".size").c_str(), r->size);
  if (r->size == static_cast<int>(sizeof(Rec))) fields(prefix);
}

}  // namespace

extern "C" {

int WINAPI XDW_OpenDocumentHandle(const char* path, XDW_DOCUMENT_HANDLE* handle,
                                  XDW_OPEN_MODE* mode) {
  return Traced(
      "XDW_OpenDocumentHandle", [&] { return xdw::api::Open(path, handle, mode); },
      [&](JournalLine& j, int result) {
        j.Str("path", path);
        Record(j, "mode", mode, [&](const std::string& p) {
          j.Int((p + ".mode").c_str(), mode->mode).Int((p + ".option").c_str(), mode->option);
        });
        // Read only on success: after a failure, `handle` may be null or its target never written.
        // An injected code is never 0, so a skipped body does not get here either.
        if (result == 0) j.Ptr("handle", *handle);
      });
}

int WINAPI XDW_GetDocumentInformation(XDW_DOCUMENT_HANDLE handle, XDW_DOCUMENT_INFO* info) {
  return Traced(
      "XDW_GetDocumentInformation",
      [&] { return xdw::api::GetDocumentInformation(handle, info); },
      [&](JournalLine& j, int) {
        j.Ptr("handle", handle);
        Record(j, "info", info, [&](const std::string& p) {
          j.Int((p + ".pageCount").c_str(), info->pageCount);
        });
      });
}

int WINAPI XDW_GetPageInformation(XDW_DOCUMENT_HANDLE handle, int page, XDW_PAGE_INFO* info) {
  return Traced(
      "XDW_GetPageInformation", [&] { return xdw::api::GetPageInformation(handle, page, info); },
      [&](JournalLine& j, int) {
        j.Ptr("handle", handle).Int("page", page);
        Record(j, "info", info, [&](const std::string& p) {
          j.Int((p + ".width").c_str(), info->width)
              .Int((p + ".height").c_str(), info->height)
              .Int((p + ".resolution").c_str(), info->resolution)
              .Int((p + ".compression").c_str(), info->compression);
        });
      });
}

int WINAPI XDW_GetPageColorInformation(XDW_DOCUMENT_HANDLE handle, int page,
                                       XDW_PAGE_COLOR_INFO* info, void* reserved) {
  return Traced(
      "XDW_GetPageColorInformation",
      [&] { return xdw::api::GetPageColorInformation(handle, page, info, reserved); },
      [&](JournalLine& j, int) {
        j.Ptr("handle", handle).Int("page", page);
        Record(j, "info", info, [&](const std::string& p) {
          j.Int((p + ".colour").c_str(), info->colour);
        });
        j.Ptr("reserved", reserved);
      });
}

// The one export with a cut. A partial fault lets the conversion finish, then halves the image
// file, rounding down (1001 bytes become 500), and returns the injected code. OnFault is spelled
// out only because the cut comes after it.
int WINAPI XDW_ConvertPageToImageFile(XDW_DOCUMENT_HANDLE handle, int page,
                                      const char* imagePath, XDW_IMAGE_OPTION* option) {
  return Traced(
      "XDW_ConvertPageToImageFile",
      [&] { return xdw::api::ConvertPageToImageFile(handle, page, imagePath, option); },
      [&](JournalLine& j, int) {
        j.Ptr("handle", handle).Int("page", page).Str("path", imagePath);
        Record(j, "option", option, [&](const std::string& p) {
          j.Int((p + ".resolution").c_str(), option->resolution)
              .Int((p + ".colour").c_str(), option->colour);
        });
      },
      OnFault::kNothing, [&] { xdw::KeepFirstHalf(imagePath); });
}

int WINAPI XDW_DeletePage(XDW_DOCUMENT_HANDLE handle, int page, void* reserved) {
  return Traced(
      "XDW_DeletePage", [&] { return xdw::api::DeletePage(handle, page, reserved); },
      [&](JournalLine& j, int) { j.Ptr("handle", handle).Int("page", page).Ptr("reserved", reserved); });
}

int WINAPI XDW_CreateXdwFromImageFileAndInsertDocument(XDW_DOCUMENT_HANDLE handle, int position,
                                                       const char* imagePath,
                                                       XDW_CREATE_OPTION* option, void* reserved) {
  return Traced(
      "XDW_CreateXdwFromImageFileAndInsertDocument",
      [&] { return xdw::api::CreateAndInsert(handle, position, imagePath, option, reserved); },
      [&](JournalLine& j, int) {
        j.Ptr("handle", handle).Int("position", position).Str("path", imagePath);
        Record(j, "option", option, [&](const std::string& p) {
          j.Int((p + ".sizing").c_str(), option->sizing)
              .Int((p + ".compression").c_str(), option->compression)
              .Int((p + ".zoom").c_str(), option->zoom)
              .Int((p + ".width").c_str(), option->width)
              .Int((p + ".height").c_str(), option->height)
              .Int((p + ".horizontal").c_str(), option->horizontal)
              .Int((p + ".vertical").c_str(), option->vertical);
        });
        j.Ptr("reserved", reserved);
      });
}

// An injected fault returns before api::Save is reached, so nothing is saved and the handle stays
// open.
int WINAPI XDW_SaveDocument(XDW_DOCUMENT_HANDLE handle, void* reserved) {
  return Traced(
      "XDW_SaveDocument", [&] { return xdw::api::Save(handle, reserved); },
      [&](JournalLine& j, int) { j.Ptr("handle", handle).Ptr("reserved", reserved); });
}

// The body runs even under a fault, so a test that makes the close fail does not leave the handle
// open by that alone.
int WINAPI XDW_CloseDocumentHandle(XDW_DOCUMENT_HANDLE handle, void* reserved) {
  return Traced(
      "XDW_CloseDocumentHandle", [&] { return xdw::api::Close(handle, reserved); },
      [&](JournalLine& j, int) { j.Ptr("handle", handle).Ptr("reserved", reserved); },
      OnFault::kStillDone);
}

// The XdwTest_ calls bypass Traced, so they are neither counted, faulted nor journalled. This one
// replaces the whole fault table, clears the counters and returns how many entries were malformed;
// a null spec leaves no faults.
int WINAPI XdwTest_SetFaults(const char* spec) { return xdw::SetFaults(spec); }

// The fault table stays, so a fault set for call 1 strikes again at the next call of that name.
int WINAPI XdwTest_ResetCounters(void) {
  xdw::ResetCounters();
  return 0;
}

// Calls that failed by injection are counted too; a name not called since the last reset gives 0.
int WINAPI XdwTest_CallCount(const char* callName) { return xdw::CallCount(callName); }

// A null or empty path turns the journal off.
int WINAPI XdwTest_SetJournal(const char* path) {
  xdw::SetJournal(path);
  return 0;
}

int WINAPI XdwTest_OpenHandleCount(void) { return xdw::api::OpenHandleCount(); }

int WINAPI XdwTest_HandOutZeroHandle(void) {
  xdw::api::HandOutZeroHandle();
  return 0;
}

int WINAPI XdwTest_CreateDocument(const char* path) {
  try {
    return xdw::api::CreateDocument(path);
  } catch (...) {
    return XDW_E_OUT_OF_MEMORY;
  }
}

// Exceptions map to codes as in Traced, but since the call is not counted, preparing pages does
// not shift the call numbers that faults refer to.
int WINAPI XdwTest_InsertRasterPage(XDW_DOCUMENT_HANDLE handle, int position,
                                    const XDWTEST_RASTER_PAGE* raster) {
  try {
    return xdw::api::InsertRasterPage(handle, position, raster);
  } catch (const std::bad_alloc&) {
    return XDW_E_OUT_OF_MEMORY;
  } catch (...) {
    return XDW_E_CORRUPT;
  }
}

}  // extern "C"

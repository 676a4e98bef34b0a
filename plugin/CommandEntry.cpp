// The command entry: filter the selection to documents, sort their names, hand the job
// to the command thread.
#include "CommandEntry.h"

#include <shlwapi.h>

#include <algorithm>

#include "Texts.h"

namespace {

wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; }

}  // namespace

CString WideFromThreadCodePage(const char* text) {
  return CString(ThreadCodePageToWide(text).c_str());
}

bool HasDocumentExtension(LPCWSTR item) {
  static const wchar_t kExtension[] = L".xdw";
  LPCWSTR ext = PathFindExtensionW(item);
  if (ext == nullptr) return false;
  for (int i = 0;; ++i) {
    if (AsciiLower(ext[i]) != kExtension[i]) return false;
    if (ext[i] == L'\0') return true;
  }
}

bool FileNameLess(const CString& a, const CString& b) {
  const int n = std::min(a.GetLength(), b.GetLength());
  for (int i = 0; i < n; ++i) {
    const auto ua = static_cast<unsigned short>(a.GetString()[i]);
    const auto ub = static_cast<unsigned short>(b.GetString()[i]);
    if (ua != ub) return ua < ub;
  }
  return a.GetLength() < b.GetLength();
}

void SortFileNames(std::vector<CString>& names) {
  std::sort(names.begin(), names.end(), FileNameLess);
}

int ExecuteCommandEntry(const CommandParameters* record, const CommandEntryActions& actions) {
  const HWND owner = record != nullptr ? record->deskWindow : nullptr;
  try {
    // Owns the job until the command thread takes it.
    CommandJobOwner job(new CommandJob());
    if (record != nullptr) {
      job->selectionCount = record->itemCount;
      job->folder = WideFromThreadCodePage(record->folder);
      job->deskWindow = record->deskWindow;
    }

    // The item array is read only for a positive count, and a missing array counts
    // as no items at all rather than being read through.
    if (record != nullptr && record->items != nullptr) {
      for (int i = 0; i < job->selectionCount; ++i) {
        const CString item = WideFromThreadCodePage(record->items[i]);
        if (!HasDocumentExtension(item)) continue;
        job->fileNames.push_back(CString(PathFindFileNameW(item)));
      }
    }
    if (job->fileNames.empty()) {
      actions.showMessage(owner, texts::kNoDocuments, texts::kCaptionNotice);
      return 0;
    }
    SortFileNames(job->fileNames);

    if (!actions.startCommandThread(job.get())) {
      actions.showMessage(owner, texts::kRunNotStarted, texts::kCaptionError);
      return 0;
    }
    job.release();  // the command thread owns it now
    return 1;
  } catch (...) {
    // Only memory running out can throw here; the job has been freed by its owner.
    actions.showMessage(owner, texts::kRunNotStarted, texts::kCaptionError);
    return 0;
  }
}

// One move-only owner for the resources of a run: a Win32 handle (an event, a lock), a
// work file (the work copy, the work image), an open document. Its traits say what the
// empty value is and how the resource is let go; a resource whose every value is valid
// (a document handle) is held as an optional, empty only when there is none.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "WorkFiles.h"

template <typename Traits>
class Owner {
 public:
  using Value = typename Traits::Value;

  Owner() = default;
  explicit Owner(Value value) : value_(std::move(value)) {}
  ~Owner() { reset(); }
  Owner(Owner&& other) noexcept : value_(other.release()) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.release();
    }
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  const Value& get() const { return value_; }
  explicit operator bool() const { return !(value_ == Traits::Empty()); }

  // Lets go of the resource now; nothing when there is none.
  void reset() {
    if (*this) Traits::Free(value_);
    value_ = Traits::Empty();
  }
  // Gives the resource up without letting it go.
  Value release() { return std::exchange(value_, Traits::Empty()); }

 private:
  Value value_ = Traits::Empty();
};

// A kernel object handle (event, mutex): closed.
struct HandleTraits {
  using Value = HANDLE;
  static HANDLE Empty() { return nullptr; }
  static void Free(HANDLE handle) { CloseHandle(handle); }
};
using HandleOwner = Owner<HandleTraits>;

// A handle from CreateFile, whose empty value is INVALID_HANDLE_VALUE: closed.
struct FileHandleTraits {
  using Value = HANDLE;
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static void Free(HANDLE handle) { CloseHandle(handle); }
};
using FileHandleOwner = Owner<FileHandleTraits>;

// A work file of the run, by its path in the system code page: deleted, read-only or not.
struct WorkFileTraits {
  using Value = std::string;
  static std::string Empty() { return std::string(); }
  static void Free(const std::string& path) { DeleteWorkFile(path.c_str()); }
};
using WorkFileOwner = Owner<WorkFileTraits>;

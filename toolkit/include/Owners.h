// Owners for everything that must be released: one move-only template whose traits name
// each kind's empty value, how to tell it, and how a held value is let go, and one alias
// per kind. The product, the stand-ins and the tests all use these; nobody writes a second
// owner for a kind that has one here. Only Win32 and the standard library are used, so any layer may include it.
//
//   UniqueFile file(CreateFileW(...));          // empty when the call failed
//   if (!file) return Failed(GetLastError());
//   UniqueHandle event;
//   SomeCall(event.put());                      // a handle written by a call is owned at once
//
// Clean-up keeps the calling thread's last error, so a release on a failure path never
// replaces the code of the call that failed.
#pragma once

#include <windows.h>

#include <utility>

template <typename Traits>
class Unique {
 public:
  using Value = typename Traits::Value;

  Unique() = default;
  explicit Unique(Value value) : value_(std::move(value)) {}
  ~Unique() { reset(); }
  Unique(Unique&& other) noexcept : value_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;

  const Value& get() const { return value_; }
  explicit operator bool() const { return !Traits::IsEmpty(value_); }

  // Lets go of what is held (nothing when empty) and takes `value`; GetLastError is as
  // it was before. A release that fails is not tried again: the value is gone either way.
  void reset(Value value = Traits::Empty()) {
    if (*this) {
      const DWORD lastError = GetLastError();
      Traits::Free(value_);
      SetLastError(lastError);
    }
    value_ = std::move(value);
  }
  // Gives up what is held without letting it go.
  Value release() { return std::exchange(value_, Traits::Empty()); }
  // The slot, emptied first, for a call that writes the value through a pointer.
  Value* put() {
    reset();
    return &value_;
  }

 private:
  Value value_ = Traits::Empty();
};

// A kernel object whose failure value is null: event, mutex, thread, process, snapshot.
struct HandleTraits {
  using Value = HANDLE;
  static HANDLE Empty() { return nullptr; }
  static bool IsEmpty(HANDLE handle) { return handle == nullptr; }
  static void Free(HANDLE handle) { CloseHandle(handle); }
};
using UniqueHandle = Unique<HandleTraits>;

// An open file: CreateFile's failure value is INVALID_HANDLE_VALUE.
struct FileTraits {
  using Value = HANDLE;
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static bool IsEmpty(HANDLE handle) { return handle == INVALID_HANDLE_VALUE; }
  static void Free(HANDLE handle) { CloseHandle(handle); }
};
using UniqueFile = Unique<FileTraits>;

// A directory search from FindFirstFile.
struct FindTraits {
  using Value = HANDLE;
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static bool IsEmpty(HANDLE handle) { return handle == INVALID_HANDLE_VALUE; }
  static void Free(HANDLE handle) { FindClose(handle); }
};
using UniqueFind = Unique<FindTraits>;

// A library loaded with LoadLibrary.
struct ModuleTraits {
  using Value = HMODULE;
  static HMODULE Empty() { return nullptr; }
  static bool IsEmpty(HMODULE module) { return module == nullptr; }
  static void Free(HMODULE module) { FreeLibrary(module); }
};
using UniqueModule = Unique<ModuleTraits>;

// A device context made with CreateCompatibleDC or CreateDC.
struct DcTraits {
  using Value = HDC;
  static HDC Empty() { return nullptr; }
  static bool IsEmpty(HDC dc) { return dc == nullptr; }
  static void Free(HDC dc) { DeleteDC(dc); }
};
using UniqueDc = Unique<DcTraits>;

// A window's device context from GetDC, given back to its window.
struct WindowDc {
  HWND window = nullptr;
  HDC dc = nullptr;
};
struct WindowDcTraits {
  using Value = WindowDc;
  static WindowDc Empty() { return WindowDc{}; }
  static bool IsEmpty(const WindowDc& held) { return held.dc == nullptr; }
  static void Free(const WindowDc& held) { ReleaseDC(held.window, held.dc); }
};
using UniqueWindowDc = Unique<WindowDcTraits>;
inline UniqueWindowDc GetWindowDc(HWND window) {
  return UniqueWindowDc(WindowDc{window, GetDC(window)});
}

// A GDI object (bitmap, brush, font, pen) made by the caller.
struct GdiObjectTraits {
  using Value = HGDIOBJ;
  static HGDIOBJ Empty() { return nullptr; }
  static bool IsEmpty(HGDIOBJ object) { return object == nullptr; }
  static void Free(HGDIOBJ object) { DeleteObject(object); }
};
using UniqueGdiObject = Unique<GdiObjectTraits>;

// An object selected into a DC: the one it replaced goes back in when this goes.
struct SelectionTraits {
  struct Value {
    HDC dc = nullptr;
    HGDIOBJ previous = nullptr;
  };
  static Value Empty() { return Value{}; }
  // SelectObject answers null when the selection failed: nothing to put back then.
  static bool IsEmpty(const Value& held) { return held.previous == nullptr; }
  static void Free(const Value& held) { SelectObject(held.dc, held.previous); }
};
using UniqueSelection = Unique<SelectionTraits>;
inline UniqueSelection Select(HDC dc, HGDIOBJ object) {
  return UniqueSelection(SelectionTraits::Value{dc, SelectObject(dc, object)});
}

// Runs a one-off clean-up when the scope ends, unless dismissed; keeps the last error.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (armed_) {
      const DWORD lastError = GetLastError();
      f_();
      SetLastError(lastError);
    }
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

// Win32's BOOL-and-last-error convention as one value: 0 when the call succeeded,
// otherwise the error it left (ERROR_GEN_FAILURE should it have left none).
inline DWORD Win32Error(BOOL succeeded) {
  if (succeeded) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// The same for a call that answers a handle: 0 when `owner` holds one.
template <typename Traits>
DWORD Win32Error(const Unique<Traits>& owner) {
  return Win32Error(static_cast<BOOL>(static_cast<bool>(owner)));
}

// Owner of a kernel handle: closed when the owner goes. Not copyable.
#pragma once

#include <windows.h>

#include <utility>

// Null is the one empty state, so this suits calls that fail with null, such as OpenThread. Moving
// empties the source, so each handle has one owner to close it.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : m_h(h) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : m_h(std::exchange(o.m_h, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      // Closes the handle held so far; without the self-check, a self-move would lose its own.
      Reset();
      m_h = std::exchange(o.m_h, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE Get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }
  void Reset() {
    if (m_h != nullptr) CloseHandle(m_h);
    m_h = nullptr;
  }

 private:
  HANDLE m_h = nullptr;
};

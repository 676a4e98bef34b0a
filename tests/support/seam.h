// The one guard for a product seam that a fixed signature makes a global: puts a test's
// value in place for the guard's life and restores the product's after.
#pragma once

namespace runtest {

template <typename T>
class ScopedSeam {
 public:
  ScopedSeam(T& slot, T value) : slot_(slot), saved_(slot) { slot_ = value; }
  ~ScopedSeam() { slot_ = saved_; }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  T& slot_;
  T saved_;
};

}  // namespace runtest

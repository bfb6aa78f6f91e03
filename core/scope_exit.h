#pragma once
// Runs a clean-up step on every way out of a scope. Several guards in one
// scope run last armed first, as C++ destroys locals in reverse order.
#include <utility>

namespace korvanta {

template <class F>
class scopeExit {
 public:
  explicit scopeExit(F f) : f_(std::move(f)) {}
  ~scopeExit() {
    if (armed_) f_();
  }
  scopeExit(const scopeExit&) = delete;
  scopeExit& operator=(const scopeExit&) = delete;
  void release() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace korvanta

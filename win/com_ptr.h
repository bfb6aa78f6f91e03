#pragma once
// Owners for what COM hands out: an interface pointer (released), a BSTR
// (freed) and a VARIANT (cleared), each on every way out of its scope.
#include <windows.h>
#include <oleauto.h>

#include <string_view>

namespace korvanta {

template <class T>
class comPtr {
 public:
  comPtr() = default;
  ~comPtr() { reset(); }
  comPtr(const comPtr&) = delete;
  comPtr& operator=(const comPtr&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out-parameter: releases what is held first.
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

class bstr {
 public:
  explicit bstr(std::wstring_view text)
      : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~bstr() { SysFreeString(s_); }
  bstr(const bstr&) = delete;
  bstr& operator=(const bstr&) = delete;
  BSTR get() const { return s_; }

 private:
  BSTR s_;
};

struct variant {
  VARIANT v;
  variant() { VariantInit(&v); }
  ~variant() { VariantClear(&v); }
  variant(const variant&) = delete;
  variant& operator=(const variant&) = delete;
};

}  // namespace korvanta

// The WebView2 SDK's interfaces as this build includes them. The SDK defines every interface id
// in its header, and so does the package's static loader; the header's copies are made weak so
// that the linker keeps the loader's without calling them duplicates.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <windows.h>

#pragma push_macro("selectany")
#define selectany weak
#include <WebView2.h>
#pragma pop_macro("selectany")

#include <atomic>
#include <functional>
#include <utility>

#include "shell/win32/com_ref.hpp"

namespace tl::shell {

// A text that the runtime allocated with CoTaskMemAlloc.
class CoText {
 public:
  ~CoText() { ::CoTaskMemFree(p_); }
  LPWSTR* put() { return &p_; }
  const wchar_t* get() const { return p_ != nullptr ? p_ : L""; }

 private:
  LPWSTR p_ = nullptr;
};

// A completion or event handler of the runtime that calls fn. The runtime holds its own
// references; the creator releases the one it was born with after handing it over.
template <typename I, typename Invoke = decltype(&I::Invoke)>
class Callback;

template <typename I, typename... A>
class Callback<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : public I {
 public:
  using Fn = std::function<HRESULT(A...)>;
  Callback(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      AddRef();
      *out = static_cast<I*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  const IID& iid_;
  Fn fn_;
  std::atomic<ULONG> refs_{1};
};

// Callback<I> made and held by one ComRef, to be handed to the runtime.
template <typename I>
ComRef<I> MakeCallback(const IID& iid, typename Callback<I>::Fn fn) {
  ComRef<I> ref;
  *ref.put() = new Callback<I>(iid, std::move(fn));
  return ref;
}

}  // namespace tl::shell

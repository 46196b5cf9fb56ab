// The one way the Windows window holds COM objects, the web view's and the taskbar's alike.
#pragma once

#include <utility>

namespace tl::shell {

// One counted reference to a COM object, released on every way out.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For the out-parameter of a call; any object held before is released first.
  T** put() {
    reset();
    return &p_;
  }
  // Takes a further reference to p.
  void assign(T* p) {
    if (p != nullptr) p->AddRef();
    reset();
    p_ = p;
  }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

}  // namespace tl::shell

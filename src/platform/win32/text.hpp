// The Win32 layer's shared helpers: UTF-8 inside, UTF-16 at every Windows API boundary, paths in
// the form that passes the MAX_PATH limit, and errors in the system's own words.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace tl::platform::win32 {

// Invalid UTF-8 (or UTF-16) becomes U+FFFD rather than failing: a text that cannot be converted
// exactly is still worth showing or logging.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// path made absolute (separators normalised, "." and ".." resolved) and, when it is too long for
// the classic API limit, prefixed with \\?\ (\\?\UNC\ for a share) so that file functions accept
// it. A path that already carries the prefix is passed on unchanged.
std::wstring ExtendedPath(const std::filesystem::path& path);

// The system's text for a Win32 error code, trailing line break removed ("Access is denied.").
std::string SystemMessage(DWORD code);

// An error_category for Win32 error codes: messages from the system, and the common codes
// compared equal to their std::errc counterparts.
const std::error_category& Win32Category();
inline std::error_code Win32Code(DWORD code) {
  return {static_cast<int>(code), Win32Category()};
}

// "op path: message", the same shape SysError gives.
Error Win32Error(std::string_view op, const std::filesystem::path& path, DWORD code);

// Owner of one kernel handle; INVALID_HANDLE_VALUE and null both count as none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace tl::platform::win32

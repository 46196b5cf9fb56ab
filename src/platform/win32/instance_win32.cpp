// The name is a named mutex. Its existence is the token, not its ownership: the first process
// to create it holds the name until its last handle closes, which the system does however the
// process ends. Handles are not inheritable, so a game we start never keeps the name alive.
// A later launcher raises the holder's window itself, found by its title; the holder takes no
// part, so a raise handler is kept only to honour the interface.
#include <mutex>

#include "platform/instance.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {
namespace {

class Win32InstanceGuard final : public InstanceGuard {
 public:
  explicit Win32InstanceGuard(HANDLE mutex) : mutex_(mutex) {}

  ~Win32InstanceGuard() override {
    ::ReleaseMutex(mutex_.get());  // never owned, so this answers an error that is of no interest
  }

  void SetRaiseHandler(RaiseHandler handler) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

 private:
  win32::Handle mutex_;
  std::mutex mu_;
  RaiseHandler handler_;  // guarded by mu_
};

}  // namespace

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::Claim(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return Fail(Error(win32::SystemMessage(ERROR_INVALID_NAME)));
  }
  const std::wstring wide = win32::Widen(name);
  HANDLE h = ::CreateMutexW(nullptr, FALSE, wide.c_str());
  // Read at once: the close below would overwrite it.
  const DWORD err = ::GetLastError();
  if (h == nullptr) return Fail(Error(win32::SystemMessage(err)));
  if (err == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    return Fail(ErrNameInUse);
  }
  return std::make_unique<Win32InstanceGuard>(h);
}

bool RequestRaise(std::string_view /*name*/, std::string_view title) {
  const std::wstring wide = win32::Widen(title);
  const HWND window = ::FindWindowW(nullptr, wide.c_str());
  if (window == nullptr) return false;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  return ::SetForegroundWindow(window) != FALSE;
}

}  // namespace tl::platform

// The name is a named mutex. Its existence is the token, not its ownership: the first process
// to create it holds the name until its last handle closes, which the system does however the
// process ends. Handles are not inheritable, so a game we start never keeps the name alive.
// A later launcher raises the holder's window itself, found by its title; the holder takes no
// part, so a raise handler is kept only to honour the interface.
//
// The mutex lives in the session's namespace ("Local\") under a name that carries the user's SID,
// and is created with an access list that names this user alone. Another account can still make
// an object of that name first (a service, a user of the same session), so an existing one counts
// as another launcher's only when its owner is this user; one we may not even open is not ours.
#include <aclapi.h>
#include <sddl.h>

#include <mutex>
#include <optional>
#include <vector>

#include "platform/instance.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/user_sid.hpp"

namespace tl::platform {
namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";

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

std::string sidText(const std::vector<BYTE>& sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &text)) return {};
  std::string out = win32::Narrow(text);
  ::LocalFree(text);
  return out;
}

// The session-local, per-user form of name: "Global\X" becomes "Local\X.<SID>".
std::string userName(std::string_view name, const std::string& sid) {
  if (name.starts_with(kGlobalPrefix)) name.remove_prefix(kGlobalPrefix.size());
  return "Local\\" + std::string(name) + "." + sid;
}

// Whether the object's owner is the user sid; none when the system cannot tell.
std::optional<bool> ownedBy(HANDLE object, const std::vector<BYTE>& sid) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const bool ours = owner != nullptr && ::EqualSid(owner, const_cast<BYTE*>(sid.data()));
  ::LocalFree(sd);
  return ours;
}

std::string heldByAnother(const std::string& name) {
  return "the name " + name +
         " is held by another account; the folder's lock file alone keeps a second launcher out";
}

}  // namespace

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::Claim(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return Fail(Error(win32::SystemMessage(ERROR_INVALID_NAME)));
  }
  std::vector<BYTE> sid;
  if (!win32::CurrentUserSid(sid)) return Fail(Error(win32::SystemMessage(::GetLastError())));
  const std::string sidString = sidText(sid);
  if (sidString.empty()) return Fail(Error(win32::SystemMessage(::GetLastError())));
  const std::string full = userName(name, sidString);

  // Owner and access: this user alone.
  const std::wstring sddl = win32::Widen("O:" + sidString + "D:P(A;;GA;;;" + sidString + ")");
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr)) {
    return Fail(Error(win32::SystemMessage(::GetLastError())));
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const std::wstring wide = win32::Widen(full);
  HANDLE h = ::CreateMutexW(&sa, FALSE, wide.c_str());
  // Read at once: the calls below would overwrite it.
  const DWORD err = ::GetLastError();
  ::LocalFree(sd);
  if (h == nullptr) {
    // Every mutex of ours lets this user in: one that does not was made by someone else.
    if (err == ERROR_ACCESS_DENIED) return unheldGuard(heldByAnother(full));
    return Fail(Error(win32::SystemMessage(err)));
  }
  if (err == ERROR_ALREADY_EXISTS) {
    const std::optional<bool> ours = ownedBy(h, sid);
    ::CloseHandle(h);
    // An owner the system cannot tell is taken for ours: the launcher steps aside as it did.
    if (ours.value_or(true)) return Fail(ErrNameInUse);
    return unheldGuard(heldByAnother(full));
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

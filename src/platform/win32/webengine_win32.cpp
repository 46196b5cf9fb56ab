// The web-view runtime's installer records the installed version as the value "pv" of its client
// key: machine-wide (under the 32-bit view on 64-bit Windows, then the native one) or per user.
#include <vector>

#include "platform/webengine.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {
namespace {

constexpr const wchar_t* kClientKey =
    L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

class Key {
 public:
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The REG_SZ value, up to its first NUL; empty on any failure or any other type.
std::string readString(HKEY root, const std::wstring& path, const wchar_t* name) {
  Key key;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ || size == 0) {
    return {};
  }
  // The stored text need not end in a NUL; one spare unit guarantees that it does here.
  std::vector<wchar_t> buf(size / 2 + 1, L'\0');
  DWORD got = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
  if (::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                         &got) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return win32::Narrow(std::wstring(buf.data()));
}

}  // namespace

std::vector<std::string> WebEngineVersions() {
  return {
      readString(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + kClientKey, L"pv"),
      readString(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kClientKey, L"pv"),
      readString(HKEY_CURRENT_USER, std::wstring(L"Software\\") + kClientKey, L"pv"),
  };
}

}  // namespace tl::platform

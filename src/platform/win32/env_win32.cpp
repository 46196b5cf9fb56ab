#include <objbase.h>
#include <shlobj.h>

#include "platform/env.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {

using win32::Narrow;
using win32::Widen;

std::optional<std::string> LookupEnv(std::string_view name) {
  const std::wstring wideName = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // 0 is both "unset" and "set to the empty text"; only the error code tells them apart.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

std::string GetEnv(std::string_view name) {
  return LookupEnv(name).value_or("");
}

std::string HomeDir() {
  return GetEnv("USERPROFILE");
}

std::string TempDir() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  DWORD n = ::GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n > buf.size()) {
    buf.resize(n);
    n = ::GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  }
  if (n == 0 || n > buf.size()) return {};
  buf.resize(n);
  // The system ends it with a separator; a folder compares as a folder without one, except a
  // drive's root ("C:\"), which needs it.
  if (buf.size() > 3 && buf.back() == L'\\') buf.pop_back();
  return Narrow(buf);
}

std::string KnownFolderPath(KnownFolder which) {
  const KNOWNFOLDERID* id = nullptr;
  switch (which) {
    case KnownFolder::Profile:
      id = &FOLDERID_Profile;
      break;
    case KnownFolder::ProgramFiles:
      id = &FOLDERID_ProgramFiles;
      break;
    case KnownFolder::ProgramFilesX86:
      id = &FOLDERID_ProgramFilesX86;
      break;
    case KnownFolder::Windows:
      id = &FOLDERID_Windows;
      break;
    case KnownFolder::Downloads:
      id = &FOLDERID_Downloads;
      break;
    case KnownFolder::Desktop:
      id = &FOLDERID_Desktop;
      break;
    case KnownFolder::CloudSync:
      id = &FOLDERID_SkyDrive;
      break;
  }
  wchar_t* path = nullptr;
  // KF_FLAG_DONT_VERIFY: a folder the system knows but has not made yet is still its answer.
  const HRESULT hr = ::SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  // The buffer is the caller's to free even when the call fails.
  std::string out = SUCCEEDED(hr) && path != nullptr ? Narrow(path) : std::string();
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace tl::platform

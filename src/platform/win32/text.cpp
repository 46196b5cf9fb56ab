#include "platform/win32/text.hpp"

#include <fmt/format.h>

#include "base/sys_error.hpp"

namespace tl::platform::win32 {

std::wstring Widen(std::string_view utf8) {
  // The API treats a length of 0 as an error, so empty text is answered before it is asked.
  if (utf8.empty()) return {};
  // Without an output buffer the call only measures. The length is explicit, so the input need not
  // end in a NUL and n counts none.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring ExtendedPath(const std::filesystem::path& path) {
  const std::wstring& raw = path.native();
  if (raw.starts_with(LR"(\\?\)")) return raw;
  // CreateDirectoryW's limit (MAX_PATH less room for an 8.3 file name) is the tightest one.
  constexpr size_t kLimit = MAX_PATH - 12;
  std::wstring full(raw.size() + MAX_PATH, L'\0');
  DWORD n = ::GetFullPathNameW(raw.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // When the buffer is too small the answer is the size needed, closing NUL included; on success
  // it is the length without the NUL.
  if (n >= full.size()) {
    full.resize(n);
    n = ::GetFullPathNameW(raw.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return raw;  // the call that uses it reports the problem
  full.resize(n);
  if (full.size() < kLimit) return full;
  if (full.starts_with(LR"(\\.\)")) return full;  // devices are named as they are
  // The prefix switches off the system's own normalising, so it is added only to a full path.
  // C:\dir\x becomes \\?\C:\dir\x, and \\host\share\x drops its two leading backslashes to become
  // \\?\UNC\host\share\x.
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  // The system allocates the text and stores its address in buf, hence the pointer to a pointer
  // and the LocalFree below. Inserts such as %1 stay as written, since there are no arguments to
  // fill them.
  auto format = [&](DWORD lang) {
    return ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  };
  // English first, so that logs read the same on every player's machine; else the user's language.
  DWORD n = format(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (n == 0) n = format(0);
  if (n == 0 || buf == nullptr) return fmt::format("Win32 error {}", code);
  std::wstring text(buf, n);
  ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return Narrow(text);
}

namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override { return SystemMessage(static_cast<DWORD>(code)); }
  // This lets ec == std::errc::file_exists hold for both ERROR_FILE_EXISTS and
  // ERROR_ALREADY_EXISTS. An unlisted code keeps its number in this category and so equals no errc
  // value.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::errc::permission_denied;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_NOT_SAME_DEVICE:
        return std::errc::cross_device_link;
      case ERROR_DIR_NOT_EMPTY:
        return std::errc::directory_not_empty;
      case ERROR_FILENAME_EXCED_RANGE:
        return std::errc::filename_too_long;
      case ERROR_INVALID_NAME:
      case ERROR_INVALID_PARAMETER:
        return std::errc::invalid_argument;
      default:
        return {code, *this};
    }
  }
};

}  // namespace

const std::error_category& Win32Category() {
  // Categories compare by address, so all codes must share this one instance.
  static const Category category;
  return category;
}

Error Win32Error(std::string_view op, const std::filesystem::path& path, DWORD code) {
  std::string text = fmt::format("{} {}: {}", op, PathToUtf8(path), SystemMessage(code));
  // ERROR_DISK_QUOTA_EXCEEDED (1295), which MinGW's headers do not name: the user's share of
  // the volume is used up.
  constexpr DWORD kDiskQuotaExceeded = 1295;
  if (IsDiskFullCode(Win32Code(code)) || code == kDiskQuotaExceeded) {
    return Error::Wrap(ErrDiskFull, std::move(text));
  }
  return Error(std::move(text));
}

}  // namespace tl::platform::win32

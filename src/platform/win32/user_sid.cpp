#include "platform/win32/user_sid.hpp"

namespace tl::platform::win32 {

bool CurrentUserSid(std::vector<BYTE>& out) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
    return false;
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  const auto* begin = static_cast<const BYTE*>(sid);
  out.assign(begin, begin + ::GetLengthSid(sid));
  return true;
}

}  // namespace tl::platform::win32

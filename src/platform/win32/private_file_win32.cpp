// The file gets a protected access list naming only the current user, set at creation, so that
// no inherited rule lets anyone else read it even for a moment.
#include <aclapi.h>

#include <vector>

#include "platform/private_file.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/write_file.hpp"

namespace tl::platform {

using win32::Win32Error;

namespace {

// The calling user's SID, copied out of the process token.
Result<std::vector<BYTE>> currentUserSid(const std::filesystem::path& path) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return Fail(Win32Error("create", path, ::GetLastError()));
  }
  win32::Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
    return Fail(Win32Error("create", path, ::GetLastError()));
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  const auto* begin = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(begin, begin + ::GetLengthSid(sid));
}

}  // namespace

Status WriteNewPrivateFile(const std::filesystem::path& path, std::string_view data) {
  auto sid = currentUserSid(path);
  if (!sid) return Fail(sid.error());
  const DWORD aclSize =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(sid->size());
  std::vector<BYTE> aclBuf(aclSize);
  auto* acl = reinterpret_cast<ACL*>(aclBuf.data());
  SECURITY_DESCRIPTOR sd{};
  if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid->data()) ||
      !::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return Fail(Win32Error("create", path, ::GetLastError()));
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  return win32::writeWholeFile(
      path, data,
      {.Disposition = CREATE_NEW, .Security = &sa, .Sync = true, .RemoveOnFailure = true});
}

Result<bool> ReadableByOthers(const std::filesystem::path&) {
  return false;
}

}  // namespace tl::platform

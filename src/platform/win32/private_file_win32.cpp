// The file gets a protected access list naming only the current user, set at creation, so that
// no inherited rule lets anyone else read it even for a moment.
#include <aclapi.h>

#include <vector>

#include "platform/private_file.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/user_sid.hpp"
#include "platform/win32/write_file.hpp"

namespace tl::platform {

using win32::Win32Error;

Status WriteNewPrivateFile(const std::filesystem::path& path, std::string_view data) {
  std::vector<BYTE> sid;
  if (!win32::CurrentUserSid(sid)) return Fail(Win32Error("create", path, ::GetLastError()));
  const DWORD aclSize =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(sid.size());
  std::vector<BYTE> aclBuf(aclSize);
  auto* acl = reinterpret_cast<ACL*>(aclBuf.data());
  SECURITY_DESCRIPTOR sd{};
  if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid.data()) ||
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

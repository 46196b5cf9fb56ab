#include "base/sys_error.hpp"

#include <cerrno>

#include "base/utf8.hpp"

namespace tl {

bool IsDiskFullCode(std::error_code ec) {
  if (ec == std::errc::no_space_on_device) return true;
#ifdef EDQUOT
  // A quota is the user's share of the volume running out: for the user, the disk is full.
  const auto& cat = ec.category();
  if ((cat == std::generic_category() || cat == std::system_category()) && ec.value() == EDQUOT)
    return true;
#endif
  return false;
}

Error SysError(std::string_view op, const std::filesystem::path& path, std::error_code ec) {
  std::string text = fmt::format("{} {}: {}", op, PathToUtf8(path), ec.message());
  if (IsDiskFullCode(ec)) return Error::Wrap(ErrDiskFull, std::move(text));
  return Error(std::move(text));
}

}  // namespace tl

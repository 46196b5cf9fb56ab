/*
 * Joins operation, UTF-8 path and system message into one error text.
 */
#include "base/sys_error.hpp"

#include "base/utf8.hpp"

namespace tl {

Error SysError(std::string_view op, const std::filesystem::path& path, std::error_code ec) {
  return Errorf("{} {}: {}", op, PathToUtf8(path), ec.message());
}

}  // namespace tl

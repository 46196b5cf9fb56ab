/*
 * Replaces, reads and locates whole files, reporting failures as Error values. WriteFileAtomic
 * writes a sibling file in full before renaming it over the target, so a failed write leaves the
 * old contents alone. SysError gives the messages one shape.
 */
#include "base/fileio.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "platform/fs.hpp"

namespace tl {

Error SysError(std::string_view op, const std::filesystem::path& path, std::error_code ec) {
  return Errorf("{} {}: {}", op, path.string(), ec.message());
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data) {
  auto tmp = path;
  tmp += ".tmp";
  if (auto st = platform::WriteFileSynced(tmp, data); !st) {
    // Removal errors are dropped so that the caller sees the write error that came first.
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return st;
  }
  if (const std::error_code ec = platform::RenameReplacing(tmp, path)) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return Fail(SysError("rename", tmp, ec));
  }
  return {};
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    return Fail(SysError("open", path, ec));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file sets the fail bit on ss, not on in, so it gives an empty string rather than an
  // error.
  if (in.bad()) return Fail(Errorf("read {}: I/O error", path.string()));
  return std::move(ss).str();
}

std::filesystem::path LocalPath(const std::filesystem::path& root, std::string_view slashPath) {
  // Read as UTF-8: on Windows a narrow string would become a path byte by byte instead.
  std::filesystem::path p(std::u8string(slashPath.begin(), slashPath.end()),
                          std::filesystem::path::generic_format);
  return root / p.make_preferred();
}

}  // namespace tl

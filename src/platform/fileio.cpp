#include "platform/fileio.hpp"

#include <fmt/format.h>

#include <fstream>
#include <random>
#include <sstream>

#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "platform/durable.hpp"
#include "platform/file.hpp"
#include "platform/fsops.hpp"
#include "platform/links.hpp"

namespace tl {

Result<platform::File> CreateTempSibling(const std::filesystem::path& path,
                                         std::filesystem::path& tmp) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  Error last("no temporary name was free");
  for (int attempt = 0; attempt < 8; ++attempt) {
    tmp = path;
    tmp += fmt::format(".{:016x}.tmp", rng());
    auto f = platform::File::CreateNew(tmp);
    if (f) return f;
    last = f.error();
    if (!Is(last, platform::ErrExists)) break;
  }
  return Fail(last);
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path tmp;
  auto f = CreateTempSibling(path, tmp);
  if (!f) return Fail(f.error());
  Status st = f->WriteAll(data);
  if (st) st = f->Sync();
  f->Close();
  if (st) st = platform::Rename(tmp, path);
  if (!st) {
    static_cast<void>(platform::RemoveNoFollow(tmp));
    return st;
  }
  // The data is safe either way; a folder that cannot be flushed only risks the old content
  // coming back after a power cut, which every reader handles.
  static_cast<void>(platform::FlushDir(path.has_parent_path() ? path.parent_path() : "."));
  return {};
}

Status EnsureRealDirs(const std::filesystem::path& root, const std::filesystem::path& dir,
                      unsigned mode) {
  if (auto made = platform::MakeDirs(root, mode); !made) return made;
  const auto rel = dir.lexically_relative(root);
  // With root /a/b, a dir of /a/c gives ../c and is refused, while dir equal to root gives ".",
  // which the loop skips.
  if (rel.empty() || *rel.begin() == "..") {
    return Fail(Errorf("{} does not lie in {}", dir.string(), root.string()));
  }
  std::filesystem::path cur = root;
  for (const auto& part : rel) {
    if (part == ".") continue;
    cur /= part;
    auto kind = platform::EntryKindOf(cur);
    if (!kind) return Fail(kind.error());
    if (*kind == platform::EntryKind::Directory) continue;
    if (*kind == platform::EntryKind::Link) {
      // With the link gone, control falls through to MakeDirs below, which puts a real folder in
      // its place.
      if (auto gone = platform::RemoveNoFollow(cur); !gone) return gone;
    } else if (*kind != platform::EntryKind::Missing) {
      return Fail(SysErrorOf("mkdir", cur, ENOTDIR));
    }
    if (auto made = platform::MakeDirs(cur, mode); !made) return made;
  }
  return {};
}

bool LinkBelow(const std::filesystem::path& root, const std::filesystem::path& path) {
  const auto rel = path.lexically_relative(root);
  // A path that is not below root gets the same answer as a link, so callers need only one check.
  if (rel.empty() || *rel.begin() == "..") return true;
  std::filesystem::path cur = root;
  for (const auto& part : rel) {
    if (part == ".") continue;
    cur /= part;
    auto kind = platform::EntryKindOf(cur);
    if (!kind || *kind == platform::EntryKind::Link) return true;
    // Nothing can exist below a missing entry, so the remaining components need no look.
    if (*kind == platform::EntryKind::Missing) return false;
  }
  return false;
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    return Fail(SysError("open", path, ec));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Fail(Errorf("read {}: I/O error", PathToUtf8(path)));
  return std::move(ss).str();
}

}  // namespace tl

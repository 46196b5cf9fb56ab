#include "patch/tree.hpp"

#include <vector>

#include "platform/durable.hpp"
#include "platform/fsops.hpp"
#include "platform/held_file.hpp"
#include "platform/links.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

bool removeTree(const fs::path& path, const LogSink& log) {
  auto kind = platform::EntryKindOf(path);
  if (!kind) return false;
  if (*kind == platform::EntryKind::Missing) return true;
  if (*kind == platform::EntryKind::Directory) {
    // A folder that may not be changed keeps its entries on POSIX; on Windows the attribute of
    // the folder itself refuses its removal.
    static_cast<void>(platform::ClearReadOnly(path));
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    for (const auto& e : entries) removeTree(e, log);
  }
  auto st = RemoveRetrying(path, log);
  return st || Is(st.error(), platform::ErrNotExist);
}

void dirFlusher::touched(const fs::path& entry) {
  // A folder is only ever added with every folder above it, up to the root.
  if (seen_.contains(entry.parent_path().native())) return;
  for (fs::path dir = entry.parent_path();; dir = dir.parent_path()) {
    const auto rel = dir.lexically_relative(root_);
    if (rel.empty() || *rel.begin() == "..") break;  // not at or below the root
    const bool added = dirs_.insert(dir).second;
    if (added) seen_.insert(dir.native());
    if (!added || rel == ".") break;
  }
}

Status dirFlusher::flush() {
  // Deepest first: a new folder's own entries before the entry that names it.
  for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {
    // A name that changed kind on the way (a folder that became a file) has nothing to flush.
    if (platform::EntryKindOf(*it).value_or(platform::EntryKind::Missing) !=
        platform::EntryKind::Directory) {
      continue;
    }
    auto st = platform::FlushDir(*it);
    if (!st && !Is(st.error(), platform::ErrNotExist)) return st;
  }
  dirs_.clear();
  seen_.clear();
  return {};
}

}  // namespace tl::patch

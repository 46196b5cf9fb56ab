// What happens around a swap: rolling an interrupted one back at start-up, clearing the download
// folder after a successful run, pruning old backups.
//
// The journal, the backup folder and the download folder lie in a folder anyone who can write
// the install folder can change: journal entries are checked before they are acted on, and no
// rename, delete or walk goes through a link. Every rename and delete waits out a file that
// another program holds (held_file.hpp), and read-only backups are made deletable.
#include "patch/recovery.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/file_caps.hpp"
#include "base/local_path.hpp"
#include "base/quote.hpp"
#include "base/sys_error.hpp"
#include "patch/in_use.hpp"
#include "patch/journal.hpp"
#include "patch/log.hpp"
#include "patch/swap.hpp"
#include "patch/tree.hpp"
#include "platform/durable.hpp"
#include "platform/fileio.hpp"
#include "platform/fsops.hpp"
#include "platform/held_file.hpp"
#include "platform/links.hpp"

namespace tl::patch {

namespace fs = std::filesystem;
using platform::EntryKind;

namespace {

// Drops the records of the given paths from state.json. A record must not vouch for a file the
// rollback replaced: if the swap had already saved the new state, the restored file may match
// the new record's size and time to the second while holding the old content.
Status forgetRecords(const fs::path& installDir, const std::vector<journalItem>& entries) {
  State state = LoadState(installDir);
  std::unordered_set<std::string_view> touched;
  for (const auto& e : entries) touched.insert(e.Path);
  const auto before = state.Files.size();
  std::erase_if(state.Files, [&](const StateFile& f) { return touched.contains(f.Path); });
  if (state.Files.size() == before) return {};
  if (auto st = state.Save(installDir); !st) {
    return Fail(Wrapf(st.error(), "cannot write state.json: {}", st.error()));
  }
  return {};
}

// Puts things back where an interrupted swap took them. Files the swap installed and verified
// become part files again, so that the retry does not fetch them a second time.
class rollback {
 public:
  rollback(const fs::path& installDir, const std::vector<journalItem>& entries)
      : installDir_(installDir), dirs_(installDir), log_(heldLog("recovery")) {
    for (const auto& e : entries) {
      if (!e.SHA256.empty()) installed_[e.Path] = e.SHA256;
    }
  }

  // Makes target free for a restore: the interrupted release's file kept as a part file, a
  // folder the swap made emptied of what it installed, a link removed.
  Status clear(const fs::path& target) {
    auto kind = platform::EntryKindOf(target);
    if (!kind) return Fail(kind.error());
    switch (*kind) {
      case EntryKind::Missing:
        return {};
      case EntryKind::Directory:
        return clearFolder(target);
      case EntryKind::File:
        return dropOrKeep(target);
      default:
        if (auto st = RemoveRetrying(target, log_); !st && !Is(st.error(), platform::ErrNotExist)) {
          return st;
        }
        dirs_.touched(target);
        return {};
    }
  }

  Status restore(const fs::path& backup, const fs::path& target) {
    if (auto st = RenameRetrying(backup, target, log_); !st) return st;
    dirs_.touched(backup);
    dirs_.touched(target);
    return {};
  }

  Status flush() { return dirs_.flush(); }

 private:
  const std::string* installedHash(const fs::path& file) const {
    const auto it = installed_.find(file.lexically_relative(installDir_).generic_string());
    return it == installed_.end() ? nullptr : &it->second;
  }

  // A file the swap installed becomes its part file again; anything else, or a file that cannot
  // be moved, is deleted as a plain rollback would. A file that stayed in use by another program
  // can be neither: the restore over it would only wait for it once more.
  Status dropOrKeep(const fs::path& file) {
    dirs_.touched(file);
    if (const std::string* hash = installedHash(file)) {
      const fs::path tmp = TmpPath(installDir_);
      const fs::path part = tmp / (*hash + ".part");
      if (EnsureRealDirs(installDir_, tmp)) {
        auto st = RenameRetrying(file, part, log_);
        if (st) {
          dirs_.touched(part);
          return {};
        }
        if (platform::MayBeHeld(st.error())) return st;
      }
    }
    if (auto st = RemoveRetrying(file, log_); !st && platform::MayBeHeld(st.error())) return st;
    return {};
  }

  // Only ever a folder the swap created where a file stood: it holds what the swap installed.
  // Anything else found in it is not ours to delete, and stops the restore.
  Status clearFolder(const fs::path& dir) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    if (ec) return Fail(SysError("list", dir, ec));
    for (const auto& e : entries) {
      auto kind = platform::EntryKindOf(e);
      if (kind && *kind == EntryKind::File) {
        if (installedHash(e) == nullptr) {
          return Fail(Errorf("{} was not installed by the interrupted update",
                             e.lexically_relative(installDir_).generic_string()));
        }
        if (auto st = dropOrKeep(e); !st) return st;
      } else if (kind && *kind == EntryKind::Directory) {
        if (auto st = clearFolder(e); !st) return st;
      } else {
        static_cast<void>(RemoveRetrying(e, log_));
      }
    }
    if (auto st = RemoveRetrying(dir, log_); !st) return st;
    dirs_.touched(dir);
    return {};
  }

  const fs::path& installDir_;
  dirFlusher dirs_;
  LogSink log_;
  std::unordered_map<std::string, std::string> installed_;  // manifest path -> content hash
};

}  // namespace

RecoveryReport RecoverInterruptedSwap(const fs::path& installDir) {
  const fs::path jpath = journalPath(installDir);
  auto text = ReadRegularFile(jpath, kMaxJournalFileBytes);
  if (!text) return {};
  auto j = decodeJournal(*text);
  if (!j) {
    static_cast<void>(RemoveRetrying(jpath, heldLog("recovery")));
    return {0,
            Fail(Wrapf(j.error(), "swap journal is unreadable, falling back to a full verify: {}",
                       j.error()))};
  }
  std::vector<journalItem> entries;
  for (auto& e : j->Entries) {
    if (auto st = checkEntry(e, j->FromVersion); !st) {
      patchLog().Printf("recovery: ignored the journal entry for {}: {}", Quote(e.Path),
                        st.error());
      continue;
    }
    entries.push_back(std::move(e));
  }

  rollback undo(installDir, entries);
  int restored = 0;
  // Last change first: a file that was cleared out of the way of a new folder comes back only
  // after what the swap installed in that folder has gone.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (e->BackupRel.empty()) continue;
    const fs::path backup = LocalPath(BackupPath(installDir), e->BackupRel);
    if (LinkBelow(installDir, backup)) {
      patchLog().Printf("recovery: ignored the backup of {}: it is reached through a link",
                        Quote(e->Path));
      continue;
    }
    // Not there: the swap stopped before moving this file aside.
    auto kind = platform::EntryKindOf(backup);
    if (!kind || *kind == EntryKind::Missing) continue;
    const fs::path target = LocalPath(installDir, e->Path);
    if (auto st = EnsureRealDirs(installDir, target.parent_path()); !st) return {restored, st};
    Status st = undo.clear(target);
    if (st) st = undo.restore(backup, target);
    if (!st) {
      return {restored, Fail(failedOn(e->Path, st.error(),
                                      fmt::format("cannot restore {}: {}", e->Path, st.error())))};
    }
    ++restored;
  }
  // The restored names must be durable before anything forgets the journal.
  if (auto st = undo.flush(); !st) return {restored, st};

  // Before the journal goes, so that a failure here is tried again at the next start.
  if (auto st = forgetRecords(installDir, entries); !st) return {restored, st};

  if (auto st = RemoveRetrying(jpath, heldLog("recovery"));
      !st && !Is(st.error(), platform::ErrNotExist)) {
    return {restored, Fail(failedOn(".tlpatch/swap.json", st.error(), st.error().message()))};
  }
  static_cast<void>(platform::FlushDir(Work(installDir)));
  return {restored, {}};
}

void cleanupDownloads(const fs::path& installDir, const Plan& plan) {
  const fs::path tmp = TmpPath(installDir);
  const LogSink log = heldLog("sync");
  // A linked download folder is removed as a link; its target is none of ours to empty.
  if (LinkBelow(installDir, Work(installDir))) return;
  const auto kind = platform::EntryKindOf(tmp).value_or(EntryKind::Missing);
  if (kind == EntryKind::Link) static_cast<void>(platform::RemoveNoFollow(tmp));
  if (kind != EntryKind::Directory) return;
  std::error_code ec;
  std::vector<fs::path> stale;
  // Made at the first entry: after a whole sync the folder is empty, and the names of a large
  // release's part files are megabytes.
  std::optional<std::unordered_set<std::string>> keep;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    if (!keep) {
      keep.emplace();
      for (const auto& item : plan.Download) keep->insert(item.File.SHA256.Hex() + ".part");
    }
    if (!keep->contains(it->path().filename().string())) stale.push_back(it->path());
  }
  for (const auto& p : stale) removeTree(p, log);
  // Succeeds only when empty: a part file kept for a later run keeps the folder.
  static_cast<void>(platform::RemoveNoFollow(tmp));
}

void PruneBackups(const fs::path& installDir, std::string_view version) {
  const std::string keep = sanitiseVersion(version);
  const fs::path root = BackupPath(installDir);
  if (LinkBelow(installDir, Work(installDir)) ||
      platform::EntryKindOf(root).value_or(EntryKind::Missing) != EntryKind::Directory) {
    return;
  }
  std::error_code ec;
  std::vector<fs::path> old;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string() != keep) old.push_back(it->path());
  }
  const LogSink log = heldLog("backup");
  for (const auto& p : old) removeTree(p, log);
}

}  // namespace tl::patch

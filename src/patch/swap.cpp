// The swap: journal first, then each replaced file moved aside into the backup folder and its
// part file renamed into place, obsolete files deleted, the new state recorded, journal removed.
//
// Nothing here goes through a link: a link standing where the swap writes is removed (links are
// not content, so they are neither backed up nor journaled) and folders are made real. A file
// standing where the new release needs a folder, and a folder where it needs a file, are moved
// aside into the backup like any replaced file, journaled, so that recovery can put them back.
// Every file is flushed to stable storage before the rename that publishes it (a part file by the
// download that completed it), and the folders whose entries changed are flushed once, together,
// before state.json vouches for them.
//
// A file that another program holds (an antivirus scanner, an indexer, the game) is waited out
// at every rename and delete (held_file.hpp); a read-only game file is made writable before it
// is moved aside, so that it can be flushed now and pruned from the backup later.
#include "patch/swap.hpp"

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/local_path.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "patch/in_use.hpp"
#include "patch/journal.hpp"
#include "patch/log.hpp"
#include "patch/tree.hpp"
#include "platform/durable.hpp"
#include "platform/file.hpp"
#include "platform/fileio.hpp"
#include "platform/fsops.hpp"
#include "platform/held_file.hpp"
#include "platform/links.hpp"

namespace tl::patch {

namespace fs = std::filesystem;
using platform::EntryKind;

namespace {

// What stands at a manifest path and on the way to it, links never followed.
struct onDisk {
  std::optional<std::string> fileInTheWay;  // the first folder of the path that is not a folder
  EntryKind kind = EntryKind::Missing;      // at the path itself, once the way is clear
};

// The kinds of the folders on the way, by manifest path, as one look after another finds them:
// most files share their folders, and nothing changes on disk while the journal is drawn up.
using folderKinds = std::unordered_map<std::string, std::optional<EntryKind>>;

onDisk look(const fs::path& installDir, std::string_view path, folderKinds& folders) {
  onDisk out;
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    const std::string_view prefix = path.substr(0, slash);
    auto known = folders.find(std::string(prefix));
    if (known == folders.end()) {
      const auto kind = platform::EntryKindOf(LocalPath(installDir, prefix));
      known = folders.emplace(prefix, kind ? std::optional<EntryKind>(*kind) : std::nullopt).first;
    }
    const std::optional<EntryKind> kind = known->second;
    if (!kind || *kind == EntryKind::Missing) return out;
    // A linked folder is replaced by an empty real one: nothing below it counts.
    if (*kind == EntryKind::Link) return out;
    if (*kind != EntryKind::Directory) {
      out.fileInTheWay = std::string(prefix);
      return out;
    }
  }
  out.kind = platform::EntryKindOf(LocalPath(installDir, path)).value_or(EntryKind::Missing);
  return out;
}

bool backedUpKind(EntryKind k) {
  return k == EntryKind::File || k == EntryKind::Directory || k == EntryKind::Other;
}

// Frees a backup slot of this swap before the journal names it: a backup found there is an
// older one (a repair leaves the damaged copy in the installed version's own folder), and
// recovery must only ever find what this swap moved. A stale file where a folder of the slot's
// path is needed goes as well.
void freeBackupSlot(const fs::path& backupRoot, std::string_view path, dirFlusher& dirs,
                    const LogSink& log) {
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    const fs::path folder = LocalPath(backupRoot, path.substr(0, slash));
    auto kind = platform::EntryKindOf(folder);
    if (!kind || *kind == EntryKind::Missing) return;
    if (*kind != EntryKind::Directory) {
      if (removeTree(folder, log)) dirs.touched(folder);
      return;
    }
  }
  const fs::path slot = LocalPath(backupRoot, path);
  if (platform::EntryKindOf(slot).value_or(EntryKind::Missing) != EntryKind::Missing &&
      removeTree(slot, log)) {
    dirs.touched(slot);
  }
}

// A second copy of a part file for a content installed at two paths, created anew and flushed.
Status copyPart(const fs::path& from, const fs::path& to) {
  static_cast<void>(platform::RemoveNoFollow(to));
  auto out = platform::File::CreateNew(to);
  if (!out) return Fail(out.error());
  std::ifstream in(from, std::ios::binary);
  if (!in) return Fail(SysErrorOf("open", from, errno));
  std::vector<char> buf(256 * 1024);
  Status st;
  while (st && in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) st = out->WriteAll({buf.data(), static_cast<size_t>(in.gcount())});
  }
  if (st && in.bad()) st = Fail(Errorf("read {}: I/O error", from.string()));
  if (st) st = out->Sync();
  out->Close();
  if (!st) static_cast<void>(platform::RemoveNoFollow(to));
  return st;
}

// Flushes what stands at path (a file; a folder or link needs nothing) and moves it to dest,
// waiting while another program holds it. A read-only file cannot be opened for the flush, nor
// deleted from the backup later: the attribute goes first.
Status flushAndRename(const fs::path& path, const fs::path& dest, const LogSink& log) {
  if (platform::EntryKindOf(path).value_or(EntryKind::Missing) == EntryKind::File) {
    static_cast<void>(platform::ClearReadOnly(path));
    if (auto st = RetryWhileHeld(
            path, [&] { return platform::FlushFile(path); }, log);
        !st) {
      return st;
    }
  }
  return RenameRetrying(path, dest, log);
}

std::vector<Error> deleteEach(const fs::path& installDir, const std::vector<std::string>& paths,
                              const std::function<void()>& afterEach, const LogSink& log) {
  std::vector<Error> errs;
  for (const auto& p : paths) {
    const fs::path local = LocalPath(installDir, p);
    // A linked folder on the way would send the delete outside the install folder.
    if (local.parent_path() != installDir && LinkBelow(installDir, local.parent_path())) {
      errs.push_back(Errorf("remove {}: a folder on its way is a link", local.string()));
      continue;
    }
    if (auto st = RemoveRetrying(local, log); !st) {
      if (!Is(st.error(), platform::ErrNotExist)) errs.push_back(st.error());
    } else if (afterEach) {
      afterEach();
    }
  }
  return errs;
}

bool keptAsIs(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '+';
}

}  // namespace

Status swapIn(const swapRun& run, const Plan& plan, State& state) {
  const fs::path& installDir = run.InstallDir;
  const manifest::Manifest& m = *run.Manifest;
  const auto fileOpDone = [&run] {
    if (run.AfterFileOp) run.AfterFileOp();
  };
  const LogSink log = heldLog("sync");
  if (run.Report) {
    run.Report({.Phase = Phase::Installing,
                .DoneBytes = plan.DownloadBytes,
                .TotalBytes = plan.DownloadBytes});
  }

  journal j;
  j.FromVersion = state.InstalledVersion.empty() ? "none" : state.InstalledVersion;
  j.ToVersion = m.Version;
  const std::string fromDir = sanitiseVersion(j.FromVersion);
  const fs::path backupRoot = BackupPath(installDir) / fromDir;
  std::unordered_set<std::string> cleared;
  // What the journal found at each entry's path, by entry.
  std::vector<EntryKind> found;
  {
    folderKinds folders;
    for (const auto& item : plan.Download) {
      const auto& path = item.File.Path;
      const onDisk at = look(installDir, path, folders);
      if (at.fileInTheWay && cleared.insert(*at.fileInTheWay).second) {
        j.Entries.push_back({*at.fileInTheWay, fromDir + "/" + *at.fileInTheWay, ""});
        found.push_back(EntryKind::File);
      }
      j.Entries.push_back(
          {path, backedUpKind(at.kind) ? fromDir + "/" + path : "", item.File.SHA256.Hex()});
      found.push_back(at.kind);
    }
  }

  dirFlusher dirs(installDir);
  bool backups = false;
  for (const auto& e : j.Entries) backups = backups || !e.BackupRel.empty();
  if (backups) {
    if (auto st = EnsureRealDirs(installDir, backupRoot); !st) return st;
    for (const auto& e : j.Entries) {
      if (!e.BackupRel.empty()) freeBackupSlot(backupRoot, e.Path, dirs, log);
    }
    if (auto st = dirs.flush(); !st) return st;
  }

  auto bytes = encodeJournal(j);
  if (!bytes) return Fail(bytes.error());
  Status written = EnsureRealDirs(installDir, Work(installDir));
  if (written) written = writeFileAtomic(journalPath(installDir), *bytes);
  *bytes = std::string();  // a large release's journal text is megabytes
  if (!written) {
    return Fail(failedOn(".tlpatch/swap.json", written.error(),
                         fmt::format("cannot write the swap journal: {}", written.error())));
  }
  fileOpDone();

  // Two paths with one content share a part file: every use but the last installs a copy.
  std::unordered_map<Sha256Digest, size_t> lastUse;
  for (size_t i = 0; i < plan.Download.size(); ++i) lastUse[plan.Download[i].File.SHA256] = i;

  // Folders this loop has made sure are real, so that the files after the first in a folder cost
  // no look at it. Only moving a folder aside into the backup can change what they are.
  std::unordered_set<fs::path::string_type> realDirs;
  const auto ensureReal = [&](const fs::path& dir) -> Status {
    if (realDirs.contains(dir.native())) return {};
    const bool wasReal =
        platform::EntryKindOf(dir).value_or(EntryKind::Missing) == EntryKind::Directory;
    if (auto st = EnsureRealDirs(installDir, dir); !st) return st;
    if (!wasReal) fileOpDone();
    realDirs.insert(dir.native());
    return {};
  };

  const fs::path downloadDir = TmpPath(installDir);
  // Each downloaded file's size and time as installed, read from its part file in the look
  // before the rename, which changes neither: the state's records need no second look at the
  // files. Size -1: installed as a copy, looked at after the moves.
  std::vector<FileStat> installed(plan.Download.size(), FileStat{.Size = -1});
  // The folder of the entry before: the files of one folder follow each other, and a folder
  // needs making real and noting for the flush once.
  std::string_view lastFolder;
  bool lastFolderReady = false;
  size_t item = 0;
  for (size_t k = 0; k < j.Entries.size(); ++k) {
    const auto& e = j.Entries[k];
    const fs::path dest = LocalPath(installDir, e.Path);
    const std::string_view folder = std::string_view(e.Path).substr(0, e.Path.rfind('/') + 1);
    if (!lastFolderReady || folder != lastFolder) {
      if (auto st = ensureReal(dest.parent_path()); !st) return st;
      dirs.touched(dest);
      lastFolder = folder;
      lastFolderReady = true;
    }

    // The journal has just looked: something stands there to be kept exactly when it names a
    // backup, and a link stands there exactly when it found one.
    if (!e.BackupRel.empty()) {
      const fs::path backup = LocalPath(backupRoot, e.Path);
      if (auto st = ensureReal(backup.parent_path()); !st) return st;
      if (auto st = flushAndRename(dest, backup, log); !st) {
        return Fail(
            failedOn(e.Path, st.error(), fmt::format("cannot back up {}: {}", e.Path, st.error())));
      }
      if (found[k] == EntryKind::Directory) {
        realDirs.clear();
        lastFolderReady = false;
      }
      dirs.touched(backup);
      fileOpDone();
    } else if (found[k] == EntryKind::Link) {
      if (auto st = RemoveRetrying(dest, log); !st) {
        return Fail(
            failedOn(e.Path, st.error(), fmt::format("cannot install {}: {}", e.Path, st.error())));
      }
      fileOpDone();
    }
    if (e.SHA256.empty()) continue;  // a path only cleared out of the way

    const size_t i = item++;
    const fs::path part = partIn(downloadDir, e.SHA256);
    if (i == 0) dirs.touched(part);
    fs::path source = part;
    Status st;
    const auto partEntry = platform::EntryOf(part).value_or(platform::Entry{});
    if (partEntry.Kind != EntryKind::File && partEntry.Kind != EntryKind::Missing) {
      st = Fail(Errorf("{} is not a plain file", part.string()));
    } else if (lastUse[plan.Download[i].File.SHA256] != i) {
      source += ".copy";
      st = copyPart(part, source);
      if (st) fileOpDone();
    } else if (partEntry.Kind == EntryKind::File) {
      installed[i] = {.Size = partEntry.Size, .MTimeUnix = partEntry.MTimeUnix};
    }
    // The download made the part file durable, and copyPart its copy.
    if (st) st = RenameRetrying(source, dest, log);
    if (!st) {
      return Fail(
          failedOn(e.Path, st.error(), fmt::format("cannot install {}: {}", e.Path, st.error())));
    }
    fileOpDone();
  }

  // A file cleared out of the way of a new folder is in the backup already; its name now
  // belongs to that folder.
  std::vector<std::string> obsolete;
  for (const auto& p : plan.Delete) {
    if (cleared.contains(p)) continue;
    obsolete.push_back(p);
    dirs.touched(LocalPath(installDir, p));
  }
  for (const auto& e : deleteEach(installDir, obsolete, run.AfterFileOp, log)) {
    patchLog().Printf("could not delete an obsolete file: {}", e);
  }
  // state.json vouches for the files by size and time: their names must be durable first.
  if (auto st = dirs.flush(); !st) return st;

  // The state's records and its text make the peak of a large swap's memory: what only the
  // moves needed goes first.
  j = journal();
  found = std::vector<EntryKind>();
  cleared = std::unordered_set<std::string>();
  lastUse = std::unordered_map<Sha256Digest, size_t>();
  realDirs = std::unordered_set<fs::path::string_type>();
  obsolete = std::vector<std::string>();

  std::vector<StateFile> files;
  files.reserve(plan.Download.size() + plan.Keep.size());
  for (size_t i = 0; i < plan.Download.size(); ++i) {
    const auto& f = plan.Download[i].File;
    if (installed[i].Size >= 0) {
      files.push_back({f.Path, installed[i].Size, installed[i].MTimeUnix, f.SHA256});
    } else if (auto rec = recordOf(installDir, f.Path, f.SHA256)) {
      files.push_back(std::move(*rec));
    } else {
      return Fail(rec.error());
    }
  }
  installed = std::vector<FileStat>();
  for (const auto& it : plan.Keep) {
    const auto& f = m.Install.Files[it.Index];
    auto rec = recordOf(installDir, f.Path, f.SHA256);
    if (!rec) return Fail(rec.error());
    files.push_back(std::move(*rec));
  }
  state.Files = std::move(files);
  state.InstalledVersion = m.Version;
  state.Channel = m.Channel;
  state.ReleasedAt = m.ReleasedAt;
  if (auto st = state.Save(installDir); !st) {
    // Every file is in place and durable: rolling back now (or at the next start, from the
    // journal) would undo a complete install for want of its record. The journal goes instead;
    // the next plan, meeting files the old state.json does not vouch for, hashes them, finds
    // them right and records them (VerifiedState).
    if (auto gone = RemoveRetrying(journalPath(installDir), log);
        !gone && !Is(gone.error(), platform::ErrNotExist)) {
      return Fail(failedOn(".tlpatch/state.json", st.error(),
                           fmt::format("cannot write state.json: {}", st.error())));
    }
    patchLog().Printf(
        "sync: installed {}, but cannot write state.json: {}; the next check verifies the files "
        "instead",
        m.Version, st.error());
    static_cast<void>(platform::FlushDir(Work(installDir)));
    fileOpDone();
    return {};
  }
  fileOpDone();

  if (auto st = RemoveRetrying(journalPath(installDir), log);
      !st && !Is(st.error(), platform::ErrNotExist)) {
    return Fail(failedOn(".tlpatch/swap.json", st.error(), st.error().message()));
  }
  static_cast<void>(platform::FlushDir(Work(installDir)));
  fileOpDone();
  return {};
}

std::string sanitiseVersion(std::string_view version) {
  if (version.empty()) return "none";
  std::string out;
  for (size_t i = 0; i < version.size();) {
    const unsigned char c = static_cast<unsigned char>(version[i]);
    if (c < 0x80) {
      out.push_back(keptAsIs(version[i]) ? version[i] : '_');
      ++i;
    } else {
      out.push_back('_');
      char32_t rune = 0;
      const size_t len = DecodeRune(version, i, rune);
      i += len > 0 ? len : 1;
    }
  }
  for (size_t at = out.find(".."); at != std::string::npos; at = out.find("..")) {
    std::string next;
    for (size_t i = 0; i < out.size();) {
      if (out.compare(i, 2, "..") == 0) {
        next.push_back('_');
        i += 2;
      } else {
        next.push_back(out[i++]);
      }
    }
    out = std::move(next);
  }
  if (out.size() > 64) out.resize(64);
  return out;
}

}  // namespace tl::patch

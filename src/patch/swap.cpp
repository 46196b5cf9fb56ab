// The swap: journal first, then each replaced file moved aside into the backup folder and its
// part file renamed into place, obsolete files deleted, the new state recorded, journal removed.
#include "patch/swap.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "base/fileio.hpp"
#include "patch/journal.hpp"
#include "patch/sync.hpp"
#include "platform/fs.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

namespace {

Error renameError(const fs::path& from, const fs::path& to, std::error_code ec) {
  return Errorf("rename {} {}: {}", from.string(), to.string(), ec.message());
}

// Creates dir and its missing parents; reports whether anything was created.
Result<bool> makeDirs(const fs::path& dir) {
  std::error_code ec;
  const bool created = fs::create_directories(dir, ec);
  if (ec) return Fail(SysError("mkdir", dir, ec));
  return created;
}

std::vector<Error> deleteEach(const fs::path& installDir, const std::vector<std::string>& paths,
                              const std::function<void()>& afterEach) {
  std::vector<Error> errs;
  for (const auto& p : paths) {
    const fs::path local = LocalPath(installDir, p);
    std::error_code ec;
    const bool removed = fs::remove(local, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      errs.push_back(SysError("remove", local, ec));
    } else if (removed && afterEach) {
      afterEach();
    }
  }
  return errs;
}

}  // namespace

std::vector<Error> applyDeletes(const fs::path& installDir, const std::vector<std::string>& paths) {
  return deleteEach(installDir, paths, {});
}

Result<StateFile> recordOf(const fs::path& installDir, std::string_view path,
                           std::string_view sha256) {
  const auto st = statFile(LocalPath(installDir, path));
  if (!st) return Fail(Errorf("{} vanished after being installed", path));
  return StateFile{std::string(path), st->Size, st->MTimeUnix, std::string(sha256)};
}

Status Syncer::swap(const Plan& plan, State& state) {
  emit({.Phase = Phase::Installing,
        .DoneBytes = plan.DownloadBytes,
        .TotalBytes = plan.DownloadBytes});

  journal j;
  j.FromVersion = state.InstalledVersion.empty() ? "none" : state.InstalledVersion;
  j.ToVersion = Manifest->Version;
  const std::string fromDir = sanitiseVersion(j.FromVersion);
  const fs::path backupRoot = BackupPath(InstallDir) / fromDir;
  for (const auto& item : plan.Download) {
    const bool exists = statFile(LocalPath(InstallDir, item.File.Path)).has_value();
    j.Entries.push_back({item.File.Path, exists ? fromDir + "/" + item.File.Path : ""});
  }
  auto bytes = encodeJournal(j);
  if (!bytes) return Fail(bytes.error());
  if (auto st = writeFileAtomic(journalPath(InstallDir), *bytes); !st) {
    return Fail(Wrapf(st.error(), "cannot write the swap journal: {}", st.error()));
  }
  fileOpDone();

  // Two paths with one content share a part file: every use but the last installs a copy.
  std::unordered_map<std::string_view, size_t> lastUse;
  for (size_t i = 0; i < plan.Download.size(); ++i) lastUse[plan.Download[i].File.SHA256] = i;

  fs::path lastParent;  // consecutive files of one folder create it once
  for (size_t i = 0; i < plan.Download.size(); ++i) {
    const auto& f = plan.Download[i].File;
    const fs::path dest = LocalPath(InstallDir, f.Path);
    if (dest.parent_path() != lastParent) {
      auto made = makeDirs(dest.parent_path());
      if (!made) return Fail(made.error());
      if (*made) fileOpDone();
      lastParent = dest.parent_path();
    }

    // The journal has just looked: a regular file stands there exactly when it names a backup.
    if (!j.Entries[i].BackupRel.empty()) {
      const fs::path backup = LocalPath(backupRoot, f.Path);
      auto madeBackup = makeDirs(backup.parent_path());
      if (!madeBackup) return Fail(madeBackup.error());
      if (*madeBackup) fileOpDone();
      std::error_code ec;
      if (fs::remove(backup, ec)) fileOpDone();
      if ((ec = platform::RenameReplacing(dest, backup))) {
        const Error cause = renameError(dest, backup, ec);
        return Fail(Wrapf(cause, "cannot back up {}: {}", f.Path, cause));
      }
      fileOpDone();
    }

    const fs::path part = partPath(f.SHA256);
    fs::path source = part;
    std::error_code ec;
    if (lastUse[f.SHA256] != i) {
      source += ".copy";
      fs::copy_file(part, source, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        const Error cause = SysError("copy", part, ec);
        return Fail(Wrapf(cause, "cannot install {}: {}", f.Path, cause));
      }
      fileOpDone();
    }
    if ((ec = platform::RenameReplacing(source, dest))) {
      const Error cause = renameError(source, dest, ec);
      return Fail(Wrapf(cause, "cannot install {}: {}", f.Path, cause));
    }
    fileOpDone();
  }

  for (const auto& e : deleteEach(InstallDir, plan.Delete, afterFileOpForTesting)) {
    logf("could not delete an obsolete file: {}", e);
  }

  std::vector<StateFile> files;
  files.reserve(plan.Download.size() + plan.Keep.size());
  for (const auto* list : {&plan.Download, &plan.Keep}) {
    for (const auto& item : *list) {
      auto rec = recordOf(InstallDir, item.File.Path, item.File.SHA256);
      if (!rec) return Fail(rec.error());
      files.push_back(std::move(*rec));
    }
  }
  state.Files = std::move(files);
  state.InstalledVersion = Manifest->Version;
  if (auto st = state.Save(InstallDir); !st) {
    return Fail(Wrapf(st.error(), "cannot write state.json: {}", st.error()));
  }
  fileOpDone();

  std::error_code ec;
  fs::remove(journalPath(InstallDir), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Fail(SysError("remove", journalPath(InstallDir), ec));
  }
  fileOpDone();
  return {};
}

}  // namespace tl::patch

#include <algorithm>
#include <array>

#include "base/install_names.hpp"
#include "base/local_path.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "instdir/instdir.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/fileio.hpp"
#include "platform/fs.hpp"
#include "platform/fsops.hpp"
#include "platform/links.hpp"

namespace tl::instdir {
namespace {

constexpr int64_t kSpareBytes = 200LL * 1024 * 1024;
constexpr std::string_view kFolderProbeName = ".tlpatch-writetest";

// Ours and the game's: the tool folder, the game, logs, the game's files beside it.
constexpr std::array<std::string_view, 7> kKnownNames = {
    kToolFolderName, "game",         kLogFolderName, "version.json",
    "settings.cfg",  "override.cfg", "screenshots"};

std::vector<std::string> nonEmptyTrimmed(std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (const auto name : names) {
    if (auto v = std::string(TrimSpace(platform::GetEnv(name))); !v.empty())
      out.push_back(std::move(v));
  }
  return out;
}

bool isKnown(const std::string& lower) {
  if (lower.ends_with(".exe") || lower.ends_with(".exe.old")) return true;
  return std::find(kKnownNames.begin(), kKnownNames.end(), lower) != kKnownNames.end();
}

// The system's own record of a folder stands in where the environment says nothing: a launcher
// started with a stripped environment must still see that a folder is a system one.
void addKnown(std::vector<std::string>& list, platform::KnownFolder which) {
  auto path = platform::KnownFolderPath(which);
  if (path.empty()) return;
  const auto lower = ToLowerAscii(path);
  for (const auto& p : list) {
    if (ToLowerAscii(p) == lower) return;
  }
  list.push_back(std::move(path));
}

}  // namespace

Env CurrentEnv() {
  Env env;
  env.CloudRoots = nonEmptyTrimmed({"OneDrive", "OneDriveConsumer", "OneDriveCommercial"});
  addKnown(env.CloudRoots, platform::KnownFolder::CloudSync);
  env.Home = platform::HomeDir();
  if (env.Home.empty()) env.Home = platform::KnownFolderPath(platform::KnownFolder::Profile);
  env.Temp = platform::TempDir();
  env.ProgramFiles = nonEmptyTrimmed({"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"});
  addKnown(env.ProgramFiles, platform::KnownFolder::ProgramFiles);
  addKnown(env.ProgramFiles, platform::KnownFolder::ProgramFilesX86);
  env.Windows = platform::GetEnv("SystemRoot");
  if (env.Windows.empty()) env.Windows = platform::GetEnv("windir");
  if (env.Windows.empty()) env.Windows = platform::KnownFolderPath(platform::KnownFolder::Windows);
  return env;
}

Result<std::vector<std::string>> ForeignFiles(const std::filesystem::path& folder, int64_t limit) {
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    names.push_back(PathToUtf8(it->path().filename()));
  }
  if (ec) return Fail(SysError("open", folder, ec));
  std::sort(names.begin(), names.end());

  std::vector<std::string> out;
  for (auto& name : names) {
    if (isKnown(ToLowerAscii(name))) continue;
    out.push_back(std::move(name));
    if (static_cast<int64_t>(out.size()) >= limit) break;
  }
  return out;
}

Status ProbeWritable(const std::filesystem::path& folder) {
  const auto tool = folder / kToolFolderName;
  const auto probe = tool / ".writetest";
  // Links are replaced, never followed: a linked tool folder or probe file would otherwise make
  // the probe create or truncate a file elsewhere.
  auto made = EnsureRealDirs(folder, tool, 0755);
  // A leftover probe or a planted link goes; a folder there is not ours to remove.
  if (made && platform::EntryKindOf(probe).value_or(platform::EntryKind::Missing) !=
                  platform::EntryKind::Directory) {
    static_cast<void>(platform::RemoveNoFollow(probe));
  }
  if (made) {
    auto f = platform::File::CreateNew(probe, 0644);
    if (f) {
      made = f->WriteAll("ok");
      f->Close();
      // A probe made but not written is gone again on this way out too: an empty one left
      // behind is a file of ours the player never asked for.
      if (!made) static_cast<void>(platform::RemoveNoFollow(probe));
    } else {
      made = Fail(f.error());
    }
  }
  if (!made) {
    // The folder took the probe but the volume had no room for two bytes: it is writable, and
    // whether that matters depends on what is to be written.
    if (Is(made.error(), ErrDiskFull)) {
      return Fail(Wrapf(made.error(), "install folder's disk is full: {}", made.error()));
    }
    return Fail(Wrapf(ErrNotWritable, "{}: {}", ErrNotWritable, made.error()));
  }
  return platform::RemoveNoFollow(probe);
}

Status ProbeFolders(const std::filesystem::path& folder, const std::vector<std::string>& rels) {
  std::vector<std::filesystem::path> probed;
  for (const auto& rel : rels) {
    // A folder still to be made is made inside the nearest one that exists.
    std::filesystem::path dir = rel.empty() ? folder : LocalPath(folder, rel);
    while (dir != folder && platform::EntryKindOf(dir).value_or(platform::EntryKind::Missing) ==
                                platform::EntryKind::Missing) {
      dir = dir.parent_path();
    }
    if (std::find(probed.begin(), probed.end(), dir) != probed.end()) continue;
    probed.push_back(dir);
    if (platform::EntryKindOf(dir).value_or(platform::EntryKind::Missing) !=
        platform::EntryKind::Directory) {
      continue;  // a file or a link in the way is the swap's to move aside, not a refusal
    }
    // Created exclusively under a name no game file has, and left empty: only the folder's
    // consent is asked, not the volume's room.
    std::filesystem::path probe;
    auto f = CreateTempSibling(dir / kFolderProbeName, probe);
    if (!f && Is(f.error(), ErrDiskFull)) {
      return Fail(Wrapf(f.error(), "install folder's disk is full: {}", f.error()));
    }
    if (!f) return Fail(Wrapf(ErrNotWritable, "{}: {}", ErrNotWritable, f.error()));
    f->Close();
    if (auto gone = platform::RemoveNoFollow(probe); !gone) {
      return Fail(Wrapf(ErrNotWritable, "{}: {}", ErrNotWritable, gone.error()));
    }
  }
  return {};
}

Result<int64_t> FreeSpace(const std::filesystem::path& folder) {
  if (folder.native().find('\0') != std::filesystem::path::string_type::npos) {
    const Error cause("invalid argument");
    return Fail(
        Wrapf(cause, "path {} cannot be converted for the syscall: {}", QuotePath(folder), cause));
  }
  auto free = platform::FreeSpace(folder);
  if (!free) {
    return Fail(
        Wrapf(free.error(), "GetDiskFreeSpaceExW({}): {}", QuotePath(folder), free.error()));
  }
  return *free;
}

int64_t NeedForDownload(int64_t downloadBytes) {
  return 2 * downloadBytes + kSpareBytes;
}

}  // namespace tl::instdir

#include <algorithm>
#include <array>

#include "base/install_names.hpp"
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
    made = f ? f->WriteAll("ok") : Fail(f.error());
  }
  if (!made) {
    return Fail(Wrapf(ErrNotWritable, "{}: {}", ErrNotWritable, made.error()));
  }
  return platform::RemoveNoFollow(probe);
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

// The two small tool files of the self-update: the start report of a launcher just installed,
// and the launcher release that was refused because it did not start.
#include <system_error>

#include "base/install_names.hpp"
#include "base/json.hpp"
#include "platform/fileio.hpp"
#include "platform/fsops.hpp"
#include "selfupdate/selfupdate.hpp"

namespace tl::selfupdate {
namespace {

// Both records are a few dozen bytes; anything larger was not written by a launcher.
constexpr int64_t kMaxRecordBytes = 4096;

Status writeRecord(const std::filesystem::path& installDir, const std::filesystem::path& path,
                   const OrderedJson& record) {
  if (auto st = EnsureRealDirs(installDir, path.parent_path()); !st) return st;
  return WriteFileAtomic(path, DumpIndented(record));
}

Result<Json> readRecord(const std::filesystem::path& path) {
  auto text = ReadRegularFile(path, kMaxRecordBytes);
  if (!text) return Fail(text.error());
  return ParseJson(*text);
}

}  // namespace

std::filesystem::path StartedMarkerPath(const std::filesystem::path& installDir) {
  return installDir / kToolFolderName / "launcher_started.json";
}

std::filesystem::path RefusedPath(const std::filesystem::path& installDir) {
  return installDir / kToolFolderName / "launcher_refused.json";
}

Status ReportStarted(const std::filesystem::path& installDir, int64_t pid,
                     std::string_view version) {
  OrderedJson record;
  record["pid"] = pid;
  record["version"] = std::string(version);
  return writeRecord(installDir, StartedMarkerPath(installDir), record);
}

bool reportedBy(const std::filesystem::path& installDir, int64_t pid) {
  auto record = readRecord(StartedMarkerPath(installDir));
  int64_t got = 0;
  return record && ReadInt(*record, "pid", got) && got == pid;
}

std::string RefusedHash(const std::filesystem::path& installDir) {
  auto record = readRecord(RefusedPath(installDir));
  std::string hash;
  if (!record || !ReadString(*record, "sha256", hash)) return {};
  return hash;
}

Status Refuse(const std::filesystem::path& installDir, std::string_view sha256,
              std::string_view version) {
  OrderedJson record;
  record["sha256"] = std::string(sha256);
  record["version"] = std::string(version);
  return writeRecord(installDir, RefusedPath(installDir), record);
}

void ForgetRefused(const std::filesystem::path& installDir) {
  static_cast<void>(platform::RemoveFile(RefusedPath(installDir)));
}

}  // namespace tl::selfupdate

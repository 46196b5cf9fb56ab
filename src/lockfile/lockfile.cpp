#include "lockfile/lockfile.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "base/crypto.hpp"
#include "base/install_names.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "platform/clock.hpp"
#include "platform/fileio.hpp"
#include "platform/fsops.hpp"
#include "platform/process.hpp"

namespace tl::lockfile {
namespace {

constexpr std::string_view kMutexPrefix = "Global\\Tamberlyn.Patcher.";

// Redundant separators, "." and ".." removed, and no trailing separator.
std::filesystem::path cleaned(const std::filesystem::path& p) {
  auto out = p.lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

}  // namespace

std::string MutexName(const std::filesystem::path& installDir) {
  Sha256 h;
  h.Update(ToLowerAscii(PathToUtf8(cleaned(installDir))));
  const auto digest = h.Digest();
  return std::string(kMutexPrefix) + HexEncode(std::span(digest).first(8));
}

std::filesystem::path Path(const std::filesystem::path& installDir) {
  return installDir / kToolFolderName / "lock";
}

std::string formatRFC3339(std::chrono::system_clock::time_point t) {
  const platform::LocalTime lt = platform::ToLocalTime(t);
  const std::tm& f = lt.Fields;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", f.tm_year + 1900,
                                f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
  if (lt.UtcOffsetSeconds == 0) return out + "Z";
  const int off = std::abs(lt.UtcOffsetSeconds) / 60;
  return out +
         fmt::format("{}{:02}:{:02}", lt.UtcOffsetSeconds < 0 ? '-' : '+', off / 60, off % 60);
}

std::string marshalInfo(int64_t pid, const std::filesystem::path& installDir,
                        std::chrono::system_clock::time_point now, std::string_view version) {
  OrderedJson info;
  info["pid"] = pid;
  info["install_dir"] = PathToUtf8(installDir);
  info["started_at"] = formatRFC3339(now);
  info["version"] = std::string(version);
  // A folder name that is not valid UTF-8 must not stop the launcher: such bytes are replaced.
  return info.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Lock> Acquire(const std::filesystem::path& installDir, std::string_view version) {
  auto guard = platform::InstanceGuard::Claim(MutexName(installDir));
  if (!guard) {
    if (Is(guard.error(), platform::ErrNameInUse)) return Fail(ErrAnotherInstance);
    return Fail(Wrapf(guard.error(), "CreateMutexW: {}", guard.error()));
  }
  // What a full disk leaves out, the lock holds without: see unrecorded.
  const auto holdUnrecorded = [](Lock held, Error why) -> Result<Lock> {
    held.unrecorded_ = std::move(why);
    return held;
  };
  Lock lock;
  lock.mutex_ = std::move(*guard);
  lock.path_ = Path(installDir);

  // A linked tool folder is replaced by a real one: the lock file must not be made elsewhere.
  if (auto made = EnsureRealDirs(installDir, lock.path_.parent_path()); !made) {
    const Error err = Wrapf(made.error(), "cannot create .tlpatch: {}", made.error());
    // No room for the tool folder: the name alone holds the folder against this user's other
    // launchers, and without a tool folder there is nothing another account could meet us in.
    if (Is(err, ErrDiskFull)) return holdUnrecorded(std::move(lock), err);
    lock.Release();
    return Fail(err);
  }
  // The name was free, yet another process may hold the file: the same folder reached through
  // another path (a link) gets another name. Only a file held by another process means another
  // launcher; one that cannot be created at all is a failure the player must be told about.
  // The record names the player's folder and process: it is for the player's own eyes.
  auto file = platform::File::CreateLocked(lock.path_, 0600);
  if (!file) {
    if (Is(file.error(), platform::ErrFileHeld)) {
      lock.Release();
      return Fail(ErrAnotherInstance);
    }
    const Error err = Wrapf(file.error(), "cannot create the lock file: {}", file.error());
    if (Is(err, ErrDiskFull)) return holdUnrecorded(std::move(lock), err);
    lock.Release();
    return Fail(err);
  }
  lock.file_ = std::move(*file);

  const std::string info =
      marshalInfo(platform::ProcessId(), installDir, std::chrono::system_clock::now(), version);
  auto written = lock.file_.Write(info);
  if (written && *written != info.size()) {
    // A short write is the volume running out of room in the middle of the record.
    written = Fail(Error::Wrap(ErrDiskFull, "short write"));
  }
  if (!written) {
    const Error err = Wrapf(written.error(), "cannot write the lock file: {}", written.error());
    // The hold is the lock; the record is only for the file's readers.
    if (Is(err, ErrDiskFull)) return holdUnrecorded(std::move(lock), err);
    lock.Release();
    return Fail(err);
  }
  return lock;
}

void Lock::Release() {
  if (file_.IsOpen()) {
    file_.Close();
    static_cast<void>(platform::RemoveFile(path_));
  }
  // Destroying the guard frees the name.
  mutex_.reset();
}

void Lock::OnRaise(platform::InstanceGuard::RaiseHandler handler) {
  if (mutex_) mutex_->SetRaiseHandler(std::move(handler));
}

void Lock::OnNotice(platform::InstanceGuard::NoticeHandler handler) {
  if (mutex_) mutex_->SetNoticeHandler(std::move(handler));
}

bool ActivateExisting(std::string_view title, const std::filesystem::path& installDir) {
  return platform::RequestRaise(MutexName(installDir), title);
}

}  // namespace tl::lockfile

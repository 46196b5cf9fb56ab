// One launcher per install folder: a name derived from the folder (the user's own; see
// platform/instance.hpp), and a lock file in the tool folder that stays open and held for as long
// as the launcher runs; the file keeps out a launcher of another user for the same folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "platform/instance.hpp"

namespace tl::lockfile {

inline const Error ErrAnotherInstance =
    Error::Sentinel("another Tamberlyn launcher is already running for this folder");

// "Global\Tamberlyn.Patcher." and 16 lower-case hex digits: the first 8 bytes of the SHA-256 of
// the folder after lexical cleaning and lower-casing, so that one folder written in another
// letter case or with redundant separators, "." or ".." shares the name.
std::string MutexName(const std::filesystem::path& installDir);

// The lock file: "lock" in ".tlpatch" of the install folder.
std::filesystem::path Path(const std::filesystem::path& installDir);

// A held single-instance lock. Release runs on destruction as well. Used by the process entry's
// thread; OnRaise may be called from any thread.
class Lock {
 public:
  Lock() = default;
  ~Lock() { Release(); }
  Lock(Lock&&) noexcept = default;
  Lock& operator=(Lock&& other) noexcept {
    if (this != &other) {
      Release();
      mutex_ = std::move(other.mutex_);
      file_ = std::move(other.file_);
      path_ = std::move(other.path_);
      unrecorded_ = std::move(other.unrecorded_);
    }
    return *this;
  }

  // Closes and deletes the lock file, then frees the name. Safe on an empty Lock and twice.
  void Release();

  // How this launcher answers a later one's ActivateExisting: handler brings the window titled
  // `title` to the front and says whether it did. It runs on a thread of the lock's own; see
  // platform::InstanceGuard.
  void OnRaise(platform::InstanceGuard::RaiseHandler handler);
  // Where the lock reports a raise request it ignored (one from another user), from its thread.
  void OnNotice(platform::InstanceGuard::NoticeHandler handler);

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return mutex_ != nullptr; }
  // Why the lock file holds no record (or, when the tool folder or the file itself found no
  // room, is not there at all) on a full disk. The lock holds all the same.
  const std::optional<Error>& unrecorded() const { return unrecorded_; }

 private:
  friend Result<Lock> Acquire(const std::filesystem::path&, std::string_view);
  std::unique_ptr<platform::InstanceGuard> mutex_;  // none when not held
  platform::File file_;                             // closed when none is open
  std::filesystem::path path_;
  std::optional<Error> unrecorded_;
};

// Takes the lock for installDir and writes the lock file's record. ErrAnotherInstance when
// another launcher holds the folder. A full disk does not stop it: the file is created empty or
// reused as it stands, and what finds no room is left out (see unrecorded). Outside Windows the
// file is readable by its owner only.
[[nodiscard]] Result<Lock> Acquire(const std::filesystem::path& installDir,
                                   std::string_view version);

// Asks the launcher that holds installDir to bring its window titled `title` to the front;
// answers whether it did. Windows finds that window by its title alone; here the request travels
// over the channel of the folder's name, which reaches exactly the launcher that refused us.
bool ActivateExisting(std::string_view title, const std::filesystem::path& installDir);

// The lock file's compact JSON record: pid, install_dir, started_at, version, in this order.
std::string marshalInfo(int64_t pid, const std::filesystem::path& installDir,
                        std::chrono::system_clock::time_point now, std::string_view version);

// RFC 3339 local time with whole seconds and a numeric offset ("Z" for UTC).
std::string formatRFC3339(std::chrono::system_clock::time_point t);

}  // namespace tl::lockfile

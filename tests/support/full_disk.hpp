// Full disks for tests. FullDisk injects the system's "no space" answer into every write of a
// platform::File below a folder (the seam of platform/file.hpp), with a given room left first;
// it runs wherever the tests run. TmpfsMount is the real thing, a size-limited tmpfs, for the
// tests that prove the injected answer is the system's; it needs the right to mount, which CI
// may not grant, so it says why when it cannot be had.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tl::test {

// While alive, writes of a platform::File to a path below root take from room; once it is
// spent they fail as on a full disk (a write that only partly fits is short). Paths below one
// of spared write as usual (a test's own log). One at a time; set up while no other thread
// writes.
class FullDisk {
 public:
  explicit FullDisk(std::filesystem::path root, int64_t room = 0,
                    std::vector<std::filesystem::path> spared = {});
  // The writes to the paths covers answers true for take from room; the others write as usual.
  FullDisk(std::function<bool(const std::filesystem::path&)> covers, int64_t room);
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  void setRoom(int64_t room) { state_->room = room; }
  int64_t room() const { return state_->room; }

 private:
  struct State {
    std::function<bool(const std::filesystem::path&)> covers;
    std::atomic<int64_t> room{0};
  };
  std::shared_ptr<State> state_;
};

// A tmpfs of size bytes mounted over dir (which must exist) until destroyed.
class TmpfsMount {
 public:
  // The mount, or none with the reason in why (no right to mount, no such file system).
  // readOnly: a file system nobody, the superuser included, can make a file in.
  static std::unique_ptr<TmpfsMount> At(const std::filesystem::path& dir, int64_t size,
                                        std::string& why, bool readOnly = false);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  // Writes a file below dir until the volume has no byte left for it.
  void fill(const std::filesystem::path& file) const;

 private:
  explicit TmpfsMount(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace tl::test

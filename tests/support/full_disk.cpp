/*
 * Simulates a full disk in two ways. FullDisk installs a hook that platform file writes ask how
 * many bytes they may write; a predicate picks the paths, and a shared atomic counter holds the
 * room left. TmpfsMount mounts a size-limited tmpfs, which fill() then uses up, and detaches it on
 * destruction.
 */
#include "support/full_disk.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "platform/file.hpp"

namespace tl::test {

namespace fs = std::filesystem;

namespace {

// Compares the path text without touching the disk, so files need not exist and links are not
// resolved. Against root /a/b, /a/b/c gives "c" and counts as below, /a/x gives "../x" and does
// not; the root itself gives "." and counts.
bool below(const fs::path& path, const fs::path& root) {
  const auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

FullDisk::FullDisk(fs::path root, int64_t room, std::vector<fs::path> spared)
    : FullDisk(
          [root = std::move(root), spared = std::move(spared)](const fs::path& path) {
            if (!below(path, root)) return false;
            return std::none_of(spared.begin(), spared.end(),
                                [&](const fs::path& s) { return below(path, s); });
          },
          room) {}

FullDisk::FullDisk(std::function<bool(const fs::path&)> covers, int64_t room)
    : state_(std::make_shared<State>()) {
  state_->covers = std::move(covers);
  state_->room = room;
  // The hook holds its own reference to the state, so it never depends on the FullDisk object's
  // address.
  platform::SetVolumeRoomForTesting([s = state_](const fs::path& path, size_t want) -> size_t {
    if (!s->covers(path)) return want;
    int64_t left = s->room.load();
    for (;;) {
      // With room 10, two writes of 6 get 6 and 4, and the next gets 0. A negative room also gives
      // 0.
      const int64_t take = std::min<int64_t>(left, static_cast<int64_t>(want));
      if (take <= 0) return 0;
      // A failed exchange reloads left, so the next turn works out take afresh and no byte is
      // granted twice.
      if (s->room.compare_exchange_weak(left, left - take)) return static_cast<size_t>(take);
    }
  });
}

FullDisk::~FullDisk() {
  platform::SetVolumeRoomForTesting(nullptr);
}

std::unique_ptr<TmpfsMount> TmpfsMount::At(const fs::path& dir, int64_t size, std::string& why,
                                           bool readOnly) {
#ifdef _WIN32
  (void)dir;
  (void)size;
  (void)readOnly;
  why = "Windows has no tmpfs";
  return nullptr;
#else
  const std::string options = "size=" + std::to_string(size);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) != 0) {
    why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return nullptr;
  }
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<TmpfsMount>(new TmpfsMount(dir));
#endif
}

TmpfsMount::~TmpfsMount() {
#ifndef _WIN32
  // Detached: a file the test left open must not keep the mount, nor the test's folder, alive.
  ::umount2(dir_.c_str(), MNT_DETACH);
#endif
}

void TmpfsMount::fill(const fs::path& file) const {
#ifndef _WIN32
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Large pieces first, then single bytes: tmpfs counts whole pages, and the last one counts.
  for (size_t piece : {size_t{1} << 16, size_t{4096}, size_t{1}}) {
    const std::string bytes(piece, 'f');
    // A short write still counts as progress; the loop ends at 0 or an error.
    while (::write(fd, bytes.data(), bytes.size()) > 0) {
    }
  }
  ::close(fd);
#else
  (void)file;
#endif
}

}  // namespace tl::test

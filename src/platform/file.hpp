// An open file written with one system call per Write and no buffer of ours in between, so that
// whatever Write accepted survives the process ending abruptly right afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.hpp"

namespace tl::platform {

// What CreateLocked answers (wrapped) when another process holds the file.
inline const Error ErrFileHeld = Error::Sentinel("the file is held by another process");

// Move-only owner of one open file; closed in its destructor. Not thread-safe: its owner
// serialises every call.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Every opener below writes only into a real, single-named file at path itself: a link at path
  // (links.hpp: a symbolic link or, on Windows, a name-surrogate reparse point), a file with more
  // than one name (a hard link, whose other name may lie outside our folders), or a device or
  // pipe is removed first, never followed or written through, and a fresh file is made in its
  // place. Folders above path are the caller's to check. New files get permission bits 0644.

  // Opens path for appending, creating it as an ordinary writable file when missing.
  [[nodiscard]] static Result<File> OpenAppend(const std::filesystem::path& path);

  // Opens path for writing from its start: emptied when truncate is set, else positioned at its
  // end (appending). Created when missing.
  [[nodiscard]] static Result<File> OpenWrite(const std::filesystem::path& path, bool truncate);

  // Creates a new file at path, failing when anything (file, folder, link, dangling link) is
  // already there; the failure then wraps ErrExists. The O_CREAT|O_EXCL|O_NOFOLLOW of POSIX,
  // CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT on Windows. mode: permission bits where honoured.
  [[nodiscard]] static Result<File> CreateNew(const std::filesystem::path& path,
                                              unsigned mode = 0644);

  // Opens path for writing (creating it when missing) and holds it exclusively against every
  // other process that opens it through CreateLocked; readers are not kept out. Only once the
  // file is held is it emptied, so a file another process holds is never touched. The hold ends
  // when the file is closed or the process ends, however it ends. mode: permission bits where
  // honoured, given to an existing file as well.
  [[nodiscard]] static Result<File> CreateLocked(const std::filesystem::path& path,
                                                 unsigned mode = 0644);

  bool IsOpen() const { return handle_ != -1; }
  // The path the file was opened at.
  const std::filesystem::path& Path() const { return path_; }

  // One write call; the count may be short of data's size.
  [[nodiscard]] Result<size_t> Write(std::string_view data);
  // Writes all of data, one call after another until none is left.
  [[nodiscard]] Status WriteAll(std::string_view data);

  // Flushes what was written to stable storage (reported to the test seam of durable.hpp as a
  // FlushFile of the file's path).
  [[nodiscard]] Status Sync();

  // Sets off the transfer of what was written to stable storage without waiting for it. A later
  // Sync (or FlushFile of the path) still makes it durable, at little cost once it has gone out:
  // on a journalling file system, flushing many files one at a time right after writing each
  // costs a journal commit apiece, while files sent on their way first share one. Does nothing
  // where the system has no such call (Windows) or the file system ignores it.
  void StartFlush();

  [[nodiscard]] Result<int64_t> Size() const;

  // Safe when already closed.
  void Close();

 private:
  explicit File(std::intptr_t handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;
  std::filesystem::path path_;  // for error texts
};

// Test seam: while set, every File::Write first asks it how many of the `want` bytes still fit
// on the volume of path. Fewer than all are written as a short write; none fails the write as a
// full disk does (ENOSPC, ERROR_DISK_FULL). It may be called from several threads at once; set
// it only while no other thread writes; nullptr clears it.
void SetVolumeRoomForTesting(
    std::function<size_t(const std::filesystem::path& path, size_t want)> room);

}  // namespace tl::platform

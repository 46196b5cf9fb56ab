// An open file written with one system call per Write and no buffer of ours in between, so that
// whatever Write accepted survives the process ending abruptly right afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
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

  // Opens path for appending, creating it as an ordinary writable file when missing.
  [[nodiscard]] static Result<File> OpenAppend(const std::filesystem::path& path);

  // Opens path for writing (creating it when missing) and holds it exclusively against every
  // other process that opens it through CreateLocked; readers are not kept out. Only once the
  // file is held is it emptied, so a file another process holds is never touched. The hold ends
  // when the file is closed or the process ends, however it ends.
  [[nodiscard]] static Result<File> CreateLocked(const std::filesystem::path& path);

  bool IsOpen() const { return handle_ != -1; }

  // One write call; the count may be short of data's size.
  [[nodiscard]] Result<size_t> Write(std::string_view data);

  [[nodiscard]] Result<int64_t> Size() const;

  // Safe when already closed.
  void Close();

 private:
  explicit File(std::intptr_t handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;
  std::filesystem::path path_;  // for error texts
};

}  // namespace tl::platform

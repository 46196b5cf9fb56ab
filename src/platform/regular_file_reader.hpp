// Reading a small local file piece by piece, with a bound on what a planted file can make us read:
// for a reader that takes the text as it comes and need not hold all of it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "base/error.hpp"

namespace tl::platform {

// Move-only owner of one regular file open for reading; closed in its destructor. Not
// thread-safe: its owner serialises every call.
class RegularFileReader {
 public:
  ~RegularFileReader();
  RegularFileReader(RegularFileReader&& other) noexcept;
  RegularFileReader& operator=(RegularFileReader&& other) noexcept;
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;

  // Opens path, which must be a regular file (links followed) of at most maxBytes. A device, a
  // pipe or a folder planted under the name is refused without reading from it (a pipe is not
  // waited on), and so is a file already larger than the cap.
  [[nodiscard]] static Result<RegularFileReader> Open(const std::filesystem::path& path,
                                                      int64_t maxBytes);

  // The file's size when it was opened.
  int64_t Size() const { return size_; }

  // Fills the start of buffer (not empty) with the next bytes and answers how many; 0 at the end
  // of the file.
  // A file that grows past the cap while it is read is refused as one that was already past it.
  [[nodiscard]] Result<size_t> Read(std::span<char> buffer);

 private:
  RegularFileReader(std::intptr_t handle, std::filesystem::path path, int64_t maxBytes,
                    int64_t size)
      : handle_(handle), path_(std::move(path)), maxBytes_(maxBytes), size_(size) {}
  void close();

  std::intptr_t handle_ = -1;
  std::filesystem::path path_;  // for error texts
  int64_t maxBytes_ = 0;
  int64_t size_ = 0;
  int64_t read_ = 0;  // bytes handed out so far
};

}  // namespace tl::platform

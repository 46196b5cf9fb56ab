/*
 * Moves the open handle between readers so that exactly one closes it; -1 marks a reader that owns
 * none.
 */
#include "platform/regular_file_reader.hpp"

#include <utility>

namespace tl::platform {

RegularFileReader::~RegularFileReader() {
  close();
}

RegularFileReader::RegularFileReader(RegularFileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      maxBytes_(other.maxBytes_),
      size_(other.size_),
      read_(other.read_) {}

RegularFileReader& RegularFileReader::operator=(RegularFileReader&& other) noexcept {
  // Without this test a self-move would close its own file.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    maxBytes_ = other.maxBytes_;
    size_ = other.size_;
    // Carried over so that the cap still counts bytes already read.
    read_ = other.read_;
  }
  return *this;
}

}  // namespace tl::platform

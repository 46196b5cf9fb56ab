#include <fcntl.h>
#include <unistd.h>

#include "platform/durable.hpp"
#include "platform/flush_batch.hpp"
#include "platform/posix/trace.hpp"

namespace tl::platform {

namespace {

std::function<bool()>& fileSystemFlushFault() {
  static std::function<bool()> f;
  return f;
}

}  // namespace

void SetFileSystemFlushFaultForTesting(std::function<bool()> fails) {
  fileSystemFlushFault() = std::move(fails);
}

FlushBatch::FlushBatch(const std::filesystem::path& folder) {
#ifdef __linux__
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
  static_cast<void>(folder);
#endif
}

FlushBatch::~FlushBatch() {
  if (folder_ >= 0) ::close(static_cast<int>(folder_));
}

FlushBatch::Gathered FlushBatch::Add(File written, int64_t bytes) {
  // The flush goes through the file system, not the handle.
  std::filesystem::path path = written.Path();
  written.Close();
  return gather({std::move(path), File()}, bytes);
}

Status FlushBatch::flushAll(std::vector<pending>& files) {
  const auto oneByOne = [&]() -> Status {
    for (const auto& f : files) {
      if (auto st = FlushFile(f.path); !st) return st;
    }
    return {};
  };
  if (oneByOne_ || folder_ < 0) return oneByOne();
#ifdef __linux__
  // Reports a failed write-back anywhere on the file system since the last call (Linux 5.8 and
  // later): it need not be one of these files, which flushing each by itself tells.
  const auto& fault = fileSystemFlushFault();
  if ((fault && fault()) || ::syncfs(static_cast<int>(folder_)) != 0) {
    if (auto st = oneByOne(); !st) return st;
    oneByOne_ = true;
    return {};
  }
#endif
  for (const auto& f : files) posix::traceFsEvent(FsEvent::FlushedInBatch, f.path, {});
  return {};
}

}  // namespace tl::platform

// What both systems' batches share: gathering and taking a batch; the flush itself is each
// system's (posix/, win32/).
#include "platform/flush_batch.hpp"

namespace tl::platform {

FlushBatch::Gathered FlushBatch::gather(pending p, int64_t bytes) {
  std::lock_guard lock(mu_);
  gathered_.push_back(std::move(p));
  ++counts_.Files;
  counts_.Bytes += bytes;
  return counts_;
}

FlushBatch::Gathered FlushBatch::Add(const std::filesystem::path& path, int64_t bytes) {
  return gather({path, File()}, bytes);
}

Status FlushBatch::Flush() {
  std::lock_guard flushing(flushMu_);
  std::vector<pending> files;
  {
    std::lock_guard lock(mu_);
    files.swap(gathered_);
    counts_ = {};
  }
  if (files.empty()) return {};
  return flushAll(files);
}

}  // namespace tl::platform

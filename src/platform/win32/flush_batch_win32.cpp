#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "platform/durable.hpp"
#include "platform/flush_batch.hpp"

namespace tl::platform {

namespace {

// FlushFileBuffers waits for the disk, not a core: this many at once keep a disk's queue busy
// without a thread per file.
constexpr size_t kFlushThreads = 4;

}  // namespace

// No batch here flushes a whole file system, so none has a fault to ask.
void SetFileSystemFlushFaultForTesting(std::function<bool()>) {}

FlushBatch::FlushBatch(const std::filesystem::path&) {}

FlushBatch::~FlushBatch() = default;

FlushBatch::Gathered FlushBatch::Add(File written, int64_t bytes) {
  std::filesystem::path path = written.Path();
  return gather({std::move(path), std::move(written)}, bytes);
}

Status FlushBatch::flushAll(std::vector<pending>& files) {
  std::vector<std::optional<Error>> failed(files.size());
  std::atomic<size_t> next{0};
  const auto drain = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      pending& f = files[i];
      // Reported to the test seam as each file's own flush, which it is here.
      Status st = f.open.IsOpen() ? f.open.Sync() : FlushFile(f.path);
      f.open.Close();
      if (!st) failed[i] = st.error();
    }
  };
  std::vector<std::thread> helpers;
  const size_t n = std::min(kFlushThreads, files.size());
  for (size_t t = 1; t < n; ++t) helpers.emplace_back(drain);
  drain();
  for (auto& t : helpers) t.join();
  for (auto& e : failed) {
    if (e) return Fail(std::move(*e));
  }
  return {};
}

}  // namespace tl::platform

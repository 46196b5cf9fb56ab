// Many freshly written files made durable together, the way the system does it fastest. Linux:
// one syncfs of the files' file system for the whole batch, whose single journal commit costs
// what one file's fsync does, where fsync after fsync paid a commit and a cache flush apiece.
// Windows has no call that flushes a volume for a program without administrator rights, so each
// file's FlushFileBuffers runs there, several at once from a few threads, which lets the file
// system serve them with shared log writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"

namespace tl::platform {

// Any thread may call Add and Flush; mu_ guards the files gathered, and flushes run one at a time.
class FlushBatch {
 public:
  // folder: where the files lie; its file system is the one flushed. Opened now, so that a
  // failed write-back anywhere on it from now on is reported by the flushes.
  explicit FlushBatch(const std::filesystem::path& folder);
  ~FlushBatch();
  FlushBatch(const FlushBatch&) = delete;
  FlushBatch& operator=(const FlushBatch&) = delete;

  // What is gathered and not yet flushed.
  struct Gathered {
    size_t Files = 0;
    int64_t Bytes = 0;
  };
  // A file whose writes are done, bytes long; the handle is kept where the flush needs it
  // (Windows) and closed at once where it does not.
  Gathered Add(File written, int64_t bytes);
  // A complete file that is not open, such as one an earlier run wrote.
  Gathered Add(const std::filesystem::path& path, int64_t bytes);

  // Makes every file gathered so far durable and closes them; files that other threads add
  // meanwhile wait for the next Flush. The first failure names its file.
  [[nodiscard]] Status Flush();

 private:
  struct pending {
    std::filesystem::path path;
    File open;  // closed on POSIX
  };
  Gathered gather(pending p, int64_t bytes);
  // Each system's own: makes files durable, closing the open ones.
  [[nodiscard]] Status flushAll(std::vector<pending>& files);

  std::mutex mu_;
  std::vector<pending> gathered_;  // guarded by mu_
  Gathered counts_;                // guarded by mu_
  std::mutex flushMu_;             // held through each flush
  // The folder, held open where the system flushes a whole file system through it; -1 when not.
  std::intptr_t folder_ = -1;
  // A file system flush failed while every file of its batch flushed well on its own: the failed
  // write-back may be a file gathered since, so from then on every file is flushed by itself.
  // Guarded by flushMu_.
  bool oneByOne_ = false;
};

// Test seam: while set, a batch's flush of its whole file system (Linux) asks it first and, when
// it answers true, counts that flush as failed without making it, so that the fallback to each
// file's own flush can be shown on a disk that never fails. Batches that flush each file by
// itself never ask. It may be called from several threads at once; set it only while no batch
// flushes; nullptr clears it.
void SetFileSystemFlushFaultForTesting(std::function<bool()> fails);

}  // namespace tl::platform

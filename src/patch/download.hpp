// The download engine: every planned file fetched into a part file in the download folder, three
// at a time, resuming what an earlier run left, hashing what arrives, retrying failed attempts.
// The run is laid out over download_schedule (which file goes next), download_whole (small files
// fetched whole in memory), download_part (one file's attempts at its part file) and part_source
// (where a part file's bytes come from).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "net/http.hpp"
#include "net/retry.hpp"
#include "patch/plan.hpp"
#include "patch/progress.hpp"

namespace tl::patch {

// Returned unwrapped whenever a run stops because its token was cancelled.
extern const Error ErrCancelled;

// A downloaded file whose content is not what the manifest lists. Carried as the payload of an
// Error; find it anywhere in a chain with As<HashMismatchError>(err).
struct HashMismatchError {
  std::string Path;  // manifest path
  std::string Want;  // manifest hash
  std::string Got;   // hash of what arrived, or "short read" when the length was wrong

  // "<path>: sha256 <got>, expected <want>"
  std::string Message() const;
};
Error NewHashMismatch(std::string path, std::string want, std::string got);

// Waits d between two attempts at a file, or until the token is cancelled; true when the full
// time passed. SleepFor in a launcher; tests pass one that does not wait.
using Pause = std::function<bool(std::chrono::milliseconds d, std::stop_token stop)>;

// The client settings of every download: 30 s for the response headers, no overall limit (a
// long transfer runs to its end), 60 s without any byte fails a transfer, idle connections
// closed after 60 s and at most 4 kept, a receive buffer of 256 KiB.
HttpClientOptions DownloadClientOptions();

// From this size on, a file's bytes are hashed on a thread of their own while the worker writes
// them and receives the next ones; below it the hand-over between threads costs more than it saves,
// and the other workers keep the second core busy anyway.
inline constexpr int64_t kHashThreadFromBytes = 8 << 20;

// The download folder's part file for a content hash, named by its hex digits.
std::filesystem::path partPath(const std::filesystem::path& installDir, std::string_view sha256);
std::filesystem::path partPath(const std::filesystem::path& installDir, const Sha256Digest& sha256);
// The same, in the download folder (TmpPath) made once for many files.
std::filesystem::path partIn(const std::filesystem::path& downloadDir, std::string_view sha256);
std::filesystem::path partIn(const std::filesystem::path& downloadDir, const Sha256Digest& sha256);

// What one download run works with; shared read-only by its workers.
struct downloadRun {
  std::filesystem::path InstallDir;
  std::shared_ptr<const manifest::Manifest> Manifest;
  // Each lane transfers through a sibling of its own (HttpClient::Sibling), so that no lane
  // waits for another's connection, while over HTTP/2 they all share one.
  std::shared_ptr<HttpClient> HTTP;
  Reporter Report;                      // may be empty
  int Concurrency = 3;                  // below 1 counts as 1
  int MaxAttempts = kDownloadAttempts;  // below 1 counts as 1
  Pause RetryPause;                     // waits the pauses Retry chooses
  // The pause after each failed attempt: 1 s, then 2 s, ..., spread at random, and as long as a
  // busy server asks for.
  RetryPolicy Retry;
  // While the run goes on, progress is reported at least this often, received bytes or not.
  std::chrono::milliseconds ReportEvery{1000};
  // A transfer of at least this many bytes is hashed on a second thread.
  int64_t HashThreadFrom = kHashThreadFromBytes;
};

// Fetches every file of plan.Download into its part file, one content once, and makes every
// complete part file durable before it returns, in batches (platform/flush_batch.hpp). A file
// whose part file already holds all of its bytes is only hashed and flushed. The first file to fail
// for good stops the others; their part files stay for the next run.
[[nodiscard]] Status downloadAll(std::stop_token stop, const downloadRun& run, const Plan& plan);

}  // namespace tl::patch

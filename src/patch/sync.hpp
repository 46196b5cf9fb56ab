// The download engine and the whole run: Syncer fetches every planned file into a part file in
// the download folder (three at a time, resuming, retrying, hashing while writing), then swaps
// them into place through a journal and cleans up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/logsink.hpp"
#include "manifest/manifest.hpp"
#include "patch/plan.hpp"
#include "patch/progress.hpp"
#include "patch/state.hpp"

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

// Receives progress records on the download workers (several at once) and on Run's task.
using Reporter = std::function<void(Progress)>;

// Installs the namespace's log sink; an empty one is ignored. Call once at start-up.
void SetLogger(LogSink sink);

// The client settings of every download: 30 s for the response headers, no overall limit (a
// long transfer runs to its end), 60 s without any byte fails a transfer, idle connections
// closed after 60 s and at most 4 kept, the body delivered in pieces of up to 256 KiB.
HttpClientOptions DownloadClientOptions();

// One Syncer serves one run. Run is called from one task; the download workers it starts share
// the plan and manifest read-only and the progress tracker under its own lock.
class Syncer {
 public:
  std::filesystem::path InstallDir;
  std::shared_ptr<const manifest::Manifest> Manifest;
  std::shared_ptr<HttpClient> HTTP;
  Reporter Report;
  int Concurrency = 3;  // below 1 counts as 1
  int MaxAttempts = 3;  // below 1 counts as 1

  // Downloads, swap, clean-up. Updates state in place when the swap runs. Cancellation is
  // looked at only while downloading.
  [[nodiscard]] Status Run(std::stop_token stop, const Plan& plan, State& state);

  // The steps of Run, public for the namespace's tests.
  [[nodiscard]] Status download(std::stop_token stop, const Plan& plan);
  [[nodiscard]] Status swap(const Plan& plan, State& state);
  void cleanup(const Plan& plan);

  // The download folder's part file for a content hash.
  std::filesystem::path partPath(std::string_view sha256) const;
  void emit(Progress p) const;
  template <class... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) const;

  // Called after every file operation of swap, so that a test can end the process at each step.
  std::function<void()> afterFileOpForTesting;

 private:
  [[nodiscard]] Status fetch(std::stop_token stop, const Item& item, size_t index, size_t count,
                             progressTracker& tracker);
  [[nodiscard]] Status fetchOnce(std::stop_token stop, const Item& item, size_t index, size_t count,
                                 int attempt, progressTracker& tracker);
  [[nodiscard]] Status finishPart(const Item& item, std::string_view digest) const;
  void fileOpDone() const;
};

// A Syncer with its own download client (DownloadClientOptions), three parallel downloads and
// three attempts per file. A missing reporter becomes one that does nothing.
Syncer New(std::filesystem::path installDir, std::shared_ptr<const manifest::Manifest> m,
           Reporter report);

LogSlot& patchLog();

template <class... Args>
void Syncer::logf(fmt::format_string<Args...> f, Args&&... args) const {
  patchLog().Printf(f, std::forward<Args>(args)...);
}

}  // namespace tl::patch

// The whole run: Syncer fetches every planned file into a part file in the download folder
// (download.hpp), swaps them into place through a journal (swap.hpp) and clears the download
// folder (recovery.hpp).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "net/http.hpp"
#include "patch/download.hpp"
#include "patch/in_use.hpp"
#include "patch/log.hpp"
#include "patch/plan.hpp"
#include "patch/progress.hpp"
#include "patch/state.hpp"

namespace tl::patch {

// One Syncer serves one run. Run is called from one task; the download workers it starts share
// the plan and manifest read-only and the progress tracker under its own lock.
class Syncer {
 public:
  std::filesystem::path InstallDir;
  std::shared_ptr<const manifest::Manifest> Manifest;
  std::shared_ptr<HttpClient> HTTP;  // each download worker transfers through a sibling of it
  Reporter Report;
  int Concurrency = 3;                  // below 1 counts as 1
  int MaxAttempts = kDownloadAttempts;  // below 1 counts as 1
  Pause RetryPause;   // waits between the attempts at one file; SleepFor when empty
  RetryPolicy Retry;  // how long those waits are
  // Progress is reported at least this often while the downloads go on, bytes or none.
  std::chrono::milliseconds ReportEvery{1000};
  // Transfers of at least this many bytes hash on a second thread.
  int64_t HashThreadFromBytes = kHashThreadFromBytes;

  // Downloads, swap, clean-up. Updates state in place when the swap runs. A swap that fails is
  // rolled back before Run returns its error (which carries a FileInUseError when a file stayed
  // in use by another program). Cancellation is looked at only while downloading.
  [[nodiscard]] Status Run(std::stop_token stop, const Plan& plan, State& state);

 private:
  friend class SyncerTestPeer;

  [[nodiscard]] Status download(std::stop_token stop, const Plan& plan);
  [[nodiscard]] Status swap(const Plan& plan, State& state);
  void cleanup(const Plan& plan);
  std::filesystem::path partPath(std::string_view sha256) const;
  std::filesystem::path partPath(const Sha256Digest& sha256) const;
  void emit(Progress p) const;

  // Called after every file operation of swap, so that a test can end the process at each step.
  std::function<void()> afterFileOp_;
};

// A Syncer with its own download client (DownloadClientOptions), three parallel downloads and
// three attempts per file. A missing reporter becomes one that does nothing. Every transfer of
// the run answers to limit, when given, which may change while the run goes on.
Syncer New(std::filesystem::path installDir, std::shared_ptr<const manifest::Manifest> m,
           Reporter report, std::shared_ptr<RateLimit> limit = nullptr);

}  // namespace tl::patch

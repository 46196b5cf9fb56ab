// The download run as a whole: the contents to fetch, what the download folder already holds of
// them, and the lanes (download_schedule) that fetch them, with a reporter kept informed while
// no byte arrives.
#include "patch/download.hpp"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/utf8.hpp"
#include "patch/download_schedule.hpp"
#include "patch/download_whole.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

namespace {

// The plain files of the download folder and their lengths, by name: one listing instead of a
// look at every planned part file, most of which do not exist yet.
std::unordered_map<std::string, int64_t> partsAtStart(const fs::path& folder,
                                                      std::unordered_set<std::string>& others) {
  std::unordered_map<std::string, int64_t> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kindEc;
    std::string name = PathToUtf8(it->path().filename());
    if (it->symlink_status(kindEc).type() != fs::file_type::regular) {
      others.insert(std::move(name));
      continue;
    }
    std::error_code sizeEc;
    const auto size = it->file_size(sizeEc);
    if (!sizeEc) out.emplace(std::move(name), static_cast<int64_t>(size));
  }
  return out;
}

// Reports on a thread of its own while a run goes on, so that a stalled transfer or a long wait
// before a retry shows on the page as what it is.
class quietReporter {
 public:
  quietReporter(progressFeed& feed, std::chrono::milliseconds every)
      : thread_([&feed, every](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any never;
          std::unique_lock lock(mu);
          const auto look = std::max(every / 4, std::chrono::milliseconds(1));
          while (!never.wait_for(lock, stop, look, [] { return false; }) &&
                 !stop.stop_requested()) {
            feed.tick(progressTracker::Clock::now(), every);
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace

const Error ErrCancelled = Error::Sentinel("cancelled");

std::string HashMismatchError::Message() const {
  return fmt::format("{}: sha256 {}, expected {}", Path, Got, Want);
}

Error NewHashMismatch(std::string path, std::string want, std::string got) {
  HashMismatchError e{std::move(path), std::move(want), std::move(got)};
  std::string text = e.Message();
  return Error::WithPayload(std::move(text), std::move(e));
}

HttpClientOptions DownloadClientOptions() {
  HttpClientOptions o;
  o.TotalTimeout = std::chrono::milliseconds(0);
  o.HeaderTimeout = std::chrono::seconds(30);
  o.IdleConnectionTimeout = std::chrono::seconds(60);
  o.MaxIdleConnections = 4;
  o.StallTimeout = kDownloadStallTimeout;
  o.ReceiveBufferBytes = 256 * 1024;
  return o;
}

fs::path partPath(const fs::path& installDir, std::string_view sha256) {
  return partIn(TmpPath(installDir), sha256);
}

fs::path partIn(const fs::path& downloadDir, std::string_view sha256) {
  return downloadDir / (std::string(sha256) + ".part");
}

fs::path partPath(const fs::path& installDir, const Sha256Digest& sha256) {
  return partIn(TmpPath(installDir), sha256);
}

fs::path partIn(const fs::path& downloadDir, const Sha256Digest& sha256) {
  std::array<char, 64> hex;
  return partIn(downloadDir, sha256.HexInto(hex));
}

Status downloadAll(std::stop_token stop, const downloadRun& run, const Plan& plan) {
  std::vector<job> jobs;
  std::unordered_map<Sha256Digest, size_t> byHash;
  for (size_t i = 0; i < plan.Download.size(); ++i) {
    const auto& f = plan.Download[i].File;
    if (auto it = byHash.find(f.SHA256); it != byHash.end()) {
      jobs[it->second].sharedBytes += f.Size;
      continue;
    }
    byHash.emplace(f.SHA256, jobs.size());
    jobs.push_back({i, 0});
  }

  progressTracker tracker(plan.DownloadBytes);
  {
    std::unordered_set<std::string> others;  // links, folders, ...: cleared by their fetch
    const auto held = partsAtStart(TmpPath(run.InstallDir), others);
    if (!held.empty() || !others.empty()) {
      for (auto& j : jobs) {
        const std::string name = plan.Download[j.index].File.SHA256.Hex() + ".part";
        if (auto it = held.find(name); it != held.end()) {
          tracker.add(it->second);
          j.partAtStart = true;
        } else {
          j.partAtStart = others.contains(name);
        }
      }
    }
  }
  // Small files not begun by an earlier run are fetched whole on their first attempt.
  for (auto& j : jobs) {
    const int64_t size = plan.Download[j.index].File.Size;
    j.whole = !j.partAtStart && size > 0 && size <= kWholeFileBytes && size < run.HashThreadFrom;
  }

  // The child token stops the lanes and every transfer when one file fails for good; the
  // caller's cancellation reaches it through the link.
  std::stop_source child;
  std::stop_callback link(stop, [&child] { child.request_stop(); });
  const std::stop_token token = child.get_token();

  std::mutex errMu;
  std::vector<Error> errors;  // guarded by errMu; the first entry is the first failure
  progressFeed feed(run.Report, tracker, static_cast<int64_t>(plan.Download.size()),
                    std::max(1, run.MaxAttempts));
  jobQueue queue(jobs, plan);
  platform::FlushBatch durable(TmpPath(run.InstallDir));
  // The first failure ends the run: the other lanes stop at their next look at the token.
  const runShared in{run, plan, jobs, tracker, feed, queue, durable, [&](Error err) {
                       {
                         std::lock_guard lock(errMu);
                         errors.push_back(std::move(err));
                       }
                       child.request_stop();
                     }};
  {
    quietReporter quiet(feed, run.ReportEvery);
    runLanes(token, in);
  }
  const bool cancelled = child.stop_requested();
  child.request_stop();

  if (!errors.empty()) return Fail(errors.front());
  if (cancelled) return Fail(ErrCancelled);
  // The part files a stopped run left unflushed are flushed by the run that finds them complete.
  return durable.Flush();
}

}  // namespace tl::patch

// Building a Syncer and the run as a whole: downloads, swap, clean-up.
#include <fmt/format.h>

#include "base/fileio.hpp"
#include "patch/sync.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

const Error ErrCancelled = Error::Sentinel("cancelled");

std::string HashMismatchError::Message() const {
  return fmt::format("{}: sha256 {}, expected {}", Path, Got, Want);
}

// Keeps the three strings as the error's payload beside the readable text, so callers can get at
// the path and both hashes without parsing the message.
Error NewHashMismatch(std::string path, std::string want, std::string got) {
  HashMismatchError e{std::move(path), std::move(want), std::move(got)};
  // The text must be built before e is moved: inside the one call below, the move could run first
  // and leave Message reading emptied strings.
  std::string text = e.Message();
  return Error::WithPayload(std::move(text), std::move(e));
}

LogSlot& patchLog() {
  // Being local to the function, the slot is constructed on first use, so it is ready even for
  // code that runs during static initialisation, and concurrent first calls construct it once.
  static LogSlot slot;
  return slot;
}

void SetLogger(LogSink sink) {
  // An empty sink is ignored and the earlier one stays in place, so logging cannot be switched off
  // by passing an empty one.
  if (sink) patchLog().Set(std::move(sink));
}

HttpClientOptions DownloadClientOptions() {
  HttpClientOptions o;
  o.totalTimeout = std::chrono::milliseconds(0);
  o.headerTimeout = std::chrono::seconds(30);
  o.idleConnectionTimeout = std::chrono::seconds(60);
  o.maxIdleConnections = 4;
  o.stallTimeout = std::chrono::seconds(60);
  o.receiveBufferBytes = 256 * 1024;
  return o;
}

Syncer New(fs::path installDir, std::shared_ptr<const manifest::Manifest> m, Reporter report) {
  Syncer s;
  s.InstallDir = std::move(installDir);
  s.Manifest = std::move(m);
  s.HTTP = std::make_shared<HttpClient>(DownloadClientOptions());
  s.Report = report ? std::move(report) : Reporter([](Progress) {});
  s.Concurrency = 3;
  s.MaxAttempts = 3;
  return s;
}

fs::path Syncer::partPath(std::string_view sha256) const {
  // The name depends on the hash alone: "ab12" gives "ab12.part", and two planned files with equal
  // content map to the same part file.
  return TmpPath(InstallDir) / (std::string(sha256) + ".part");
}

void Syncer::emit(Progress p) const {
  if (Report) Report(std::move(p));
}

void Syncer::fileOpDone() const {
  if (afterFileOpForTesting) afterFileOpForTesting();
}

Status Syncer::Run(std::stop_token stop, const Plan& plan, State& state) {
  if (plan.Download.empty() && plan.Delete.empty()) {
    emit({.Phase = Phase::Done, .DoneBytes = plan.TotalBytes, .TotalBytes = plan.TotalBytes});
    return {};
  }
  // Links on the way are replaced: the part files must land inside the install folder.
  if (auto made = EnsureRealDirs(InstallDir, TmpPath(InstallDir)); !made) {
    return Fail(Wrapf(made.error(), "cannot create the download directory: {}", made.error()));
  }
  if (!plan.Download.empty()) {
    // Failure or cancellation returns here, ahead of the swap, which requires every part file to
    // be complete and verified.
    if (auto st = download(stop, plan); !st) return st;
  }
  if (auto st = swap(plan, state); !st) return st;
  // Both counters take DownloadBytes, so the last two reports show a full bar measured in bytes
  // fetched, unlike the early return above, which uses TotalBytes.
  const Progress atEnd{.DoneBytes = plan.DownloadBytes, .TotalBytes = plan.DownloadBytes};
  Progress cleaning = atEnd;
  cleaning.Phase = Phase::Cleaning;
  emit(cleaning);
  cleanup(plan);
  Progress done = atEnd;
  done.Phase = Phase::Done;
  emit(done);
  return {};
}

}  // namespace tl::patch

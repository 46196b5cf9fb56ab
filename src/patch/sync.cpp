// Building a Syncer and the run as a whole: downloads, swap, clean-up.
#include "patch/sync.hpp"

#include "base/cancel.hpp"
#include "patch/recovery.hpp"
#include "patch/swap.hpp"
#include "platform/fileio.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

Syncer New(fs::path installDir, std::shared_ptr<const manifest::Manifest> m, Reporter report,
           std::shared_ptr<RateLimit> limit) {
  Syncer s;
  s.InstallDir = std::move(installDir);
  s.Manifest = std::move(m);
  HttpClientOptions options = DownloadClientOptions();
  options.Limit = std::move(limit);
  s.HTTP = std::make_shared<HttpClient>(std::move(options));
  s.Report = report ? std::move(report) : Reporter([](Progress) {});
  s.Concurrency = 3;
  s.MaxAttempts = kDownloadAttempts;
  s.RetryPause = SleepFor;
  return s;
}

fs::path Syncer::partPath(std::string_view sha256) const {
  return patch::partPath(InstallDir, sha256);
}

fs::path Syncer::partPath(const Sha256Digest& sha256) const {
  return patch::partPath(InstallDir, sha256);
}

void Syncer::emit(Progress p) const {
  if (Report) Report(std::move(p));
}

Status Syncer::download(std::stop_token stop, const Plan& plan) {
  return downloadAll(stop,
                     {.InstallDir = InstallDir,
                      .Manifest = Manifest,
                      .HTTP = HTTP,
                      .Report = Report,
                      .Concurrency = Concurrency,
                      .MaxAttempts = MaxAttempts,
                      .RetryPause = RetryPause ? RetryPause : Pause(SleepFor),
                      .Retry = Retry,
                      .ReportEvery = ReportEvery,
                      .HashThreadFrom = HashThreadFromBytes},
                     plan);
}

Status Syncer::swap(const Plan& plan, State& state) {
  // swapIn only borrows the manifest as a raw pointer; the shared_ptr held by this Syncer keeps it
  // alive during the call.
  return swapIn({.InstallDir = InstallDir,
                 .Manifest = Manifest.get(),
                 .Report = Report,
                 .AfterFileOp = afterFileOp_},
                plan, state);
}

void Syncer::cleanup(const Plan& plan) {
  cleanupDownloads(InstallDir, plan);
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
    if (auto st = download(stop, plan); !st) return st;
  }
  if (auto st = swap(plan, state); !st) {
    // A swap that stopped midway leaves a mix of two releases, with the game and the settings
    // screen reading both: the one before goes back now, not at the next start.
    const auto undone = RecoverInterruptedSwap(InstallDir);
    if (!undone.Outcome) {
      patchLog().Printf("recovery: {}", undone.Outcome.error());
    } else if (undone.Restored > 0) {
      patchLog().Printf("recovery: rolled {} file(s) back after the failed update",
                        undone.Restored);
    }
    return st;
  }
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

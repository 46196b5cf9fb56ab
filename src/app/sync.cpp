// Install, update, cancel, verify-and-repair and re-check: the page's commands that change the
// installed game. At most one sync or repair runs at a time (`syncing_`).
#include "patch/sync.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app.hpp"
#include "app/phase.hpp"
#include "base/quote.hpp"
#include "base/sys_error.hpp"
#include "instdir/instdir.hpp"
#include "patch/recovery.hpp"
#include "patch/verified.hpp"
#include "platform/process.hpp"

namespace tl::app {
namespace {

// Download progress arrives after every network read in each worker; the page needs at most ten
// records a second of it. Records of other phases always pass. A record thinned out is held and
// published once its 100 ms are over, unless a newer one came first, so that the last record of
// a burst (the one that says a transfer has stopped) always reaches the page. Any worker may
// call Offer; mu_ guards the time and the held record and is released before publish runs.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kEvery = std::chrono::milliseconds(100);

  explicit ProgressThrottle(std::function<void(const patch::Progress&)> publish)
      : publish_(std::move(publish)), trailer_([this](std::stop_token stop) { trail(stop); }) {}
  // A record still held is dropped: what the run ends with replaces it.
  ~ProgressThrottle() {
    trailer_.request_stop();
    trailer_.join();
  }

  void Offer(const patch::Progress& p) {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mu_);
      if (p.Phase == patch::Phase::Downloading && now - last_ < kEvery) {
        held_ = p;
        changed_.notify_all();
        return;
      }
      last_ = now;
      held_.reset();
    }
    publish_(p);
  }

 private:
  void trail(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (!changed_.wait(lock, stop, [&] { return held_.has_value(); })) return;
      const auto due = last_ + kEvery;
      if (changed_.wait_until(lock, stop, due, [&] { return !held_ || last_ + kEvery != due; })) {
        continue;  // published or replaced meanwhile: look again
      }
      if (stop.stop_requested() || !held_) continue;
      patch::Progress p = std::move(*held_);
      held_.reset();
      last_ = Clock::now();
      lock.unlock();
      publish_(p);
      lock.lock();
    }
  }

  const std::function<void(const patch::Progress&)> publish_;
  std::mutex mu_;
  std::condition_variable_any changed_;
  Clock::time_point last_ = Clock::now();  // guarded by mu_
  std::optional<patch::Progress> held_;    // guarded by mu_
  std::jthread trailer_;                   // last: started once the fields above are ready
};

// What the page shows for a failed sync: a file another program kept in use is named, so that
// the player knows what to close.
UIError syncErrorOf(const Error& err) {
  if (const auto* held = As<patch::FileInUseError>(err)) {
    UIError e = ErrorOf("err.file_in_use", err);
    e.Args = OrderedJson{{"file", held->Path}};
    return e;
  }
  return ErrorOf(As<patch::HashMismatchError>(err) ? "err.hash" : "err.download", err);
}

}  // namespace

// Clears the busy flag and the cancel action when a sync or repair task ends, however it ends.
struct App::SyncDone {
  App* app;
  ~SyncDone() {
    std::lock_guard lock(app->mu_);
    app->syncing_ = false;
    app->cancel_.reset();
  }
};

void App::CheckForUpdates() {
  cancelRecheck();
  Snapshot copy;
  {
    // A check begins by rolling back an interrupted install; it must never meet one in progress.
    // Nor beside a game being started or running: its phases would take the place of "playing"
    // until the game ends, offering what cannot be done while the game holds its files.
    std::lock_guard lock(mu_);
    if (busyLocked()) return;
    beginCheckLocked();
    copy = snap_;
  }
  emit(copy);
  spawn([this] { boot(); });
}

void App::StartSync() {
  cancelRecheck();
  std::shared_ptr<const manifest::Manifest> m;
  std::shared_ptr<const patch::Plan> p;
  std::shared_ptr<const patch::State> installed;
  std::stop_token token;
  Snapshot copy;
  {
    std::lock_guard lock(mu_);
    // A running check flow may be rolling back an interrupted install; never start one beside it.
    // Nor beside a game being started or running: its files are in use.
    if (busyLocked() || !plan_ || !manifest_) return;
    syncing_ = true;
    m = manifest_;
    p = plan_;
    installed = state_;
    cancel_.emplace();
    token = cancel_->get_token();
    // The phase leaves "ready" in the same step that sets the busy flag: a Play pressed at the
    // same moment meets one or the other, never neither.
    snap_.Phase = kPhaseDownloading;
    snap_.Error.reset();
    snap_.UpdatedTo.clear();
    snap_.DownloadBytes = p->DownloadBytes;
    copy = snap_;
  }
  emit(copy);
  spawn([this, token, m, p = std::move(p), installed = std::move(installed)]() mutable {
    SyncDone done{this};
    // The sync changes its own copy; the stored state stays as it was until the sync ends.
    patch::State st = installed ? *installed : patch::State{};
    installed.reset();
    runSync(token, m, std::move(p), std::move(st), false);
  });
}

void App::CancelSync() {
  std::optional<std::stop_source> c;
  {
    std::lock_guard lock(mu_);
    c = cancel_;
  }
  if (c) c->request_stop();
}

void App::VerifyAndRepair() {
  cancelRecheck();
  std::shared_ptr<const manifest::Manifest> m;
  std::stop_token token;
  Snapshot copy;
  {
    std::lock_guard lock(mu_);
    if (busyLocked() || !manifest_) return;
    syncing_ = true;
    m = manifest_;
    cancel_.emplace();
    token = cancel_->get_token();
    // As in StartSync: the phase changes with the busy flag.
    snap_.Phase = kPhaseDownloading;
    snap_.Progress = patch::Progress{.Phase = patch::Phase::Checking};
    snap_.Error.reset();
    snap_.UpdatedTo.clear();
    copy = snap_;
  }
  emit(copy);
  spawn([this, token, m]() mutable {
    SyncDone done{this};
    // A failed swap leaves its journal: it is rolled back first, or the repair's own journal
    // would replace it and the state would vouch for files of two releases.
    if (auto rec = patch::RecoverInterruptedSwap(installDir_); !rec.Outcome) {
      logf("recovery: {}", rec.Outcome.error());
    } else if (rec.Restored > 0) {
      logf("recovery: rolled {} file(s) back after an interrupted update", rec.Restored);
    }
    {
      // Replaced by the repair's own, and read by no command while it holds the busy flag: kept
      // while every file is hashed, the check's plan and state doubled a large install's records.
      // The state comes back when the sync ends (runSync), without a copy beside the sync's.
      std::lock_guard lock(mu_);
      plan_.reset();
      state_.reset();
    }
    platform::ReturnFreedMemory();
    patch::State st = patch::LoadState(installDir_);
    logf("verify: hashing every installed file");
    auto p = std::make_shared<const patch::Plan>(patch::BuildPlan(*m, installDir_, st, true));
    logf("verify: {} file(s) damaged or missing, {} B to fetch", p->Download.size(),
         p->DownloadBytes);
    {
      std::lock_guard lock(mu_);
      plan_ = p;
    }
    runSync(token, m, std::move(p), std::move(st), true);
  });
}

void App::runSync(std::stop_token stop, std::shared_ptr<const manifest::Manifest> m,
                  std::shared_ptr<const patch::Plan> p, patch::State st, bool repair) {
  const std::string before = st.InstalledVersion;
  update([&](Snapshot& s) {
    s.Phase = kPhaseDownloading;
    s.Error.reset();
    s.DownloadBytes = p->DownloadBytes;
  });

  Status result;
  {
    // Ends before the outcome is published, so that no held record lands after it.
    ProgressThrottle throttle([this](const patch::Progress& rec) {
      update([&](Snapshot& s) {
        s.Progress = rec;
        s.Network = rec.Network;
        if (rec.Phase == patch::Phase::Installing) s.Phase = kPhaseInstalling;
      });
    });
    auto reporter = [&](patch::Progress rec) { throttle.Offer(rec); };
    auto syncer = patch::New(installDir_, m, reporter, limit_);
    if (retryPause_) syncer.RetryPause = retryPause_;
    result = syncer.Run(stop, *p, st);
  }

  if (!result) {
    {
      // A repair handed its state over whole: what the failed sync left in it is what
      // state.json holds.
      std::lock_guard lock(mu_);
      if (!state_) state_ = std::make_shared<const patch::State>(std::move(st));
    }
    const auto& err = result.error();
    // What the part files keep is what the page shows as kept, and what the next sync resumes.
    const int64_t held = patch::HeldBytes(installDir_, *p);
    if (Is(err, patch::ErrCancelled)) {
      logf("sync: cancelled; {} B already fetched stay on disk", held);
      update([&](Snapshot& s) {
        s.Phase = kPhaseUpdate;
        s.Progress.reset();
        s.Network.reset();
        s.HeldBytes = held;
      });
      return;
    }
    logf("sync: {}", err);
    if (Is(err, ErrDiskFull)) {
      noSpaceLeft(*p, held);
      return;
    }
    update([&](Snapshot& s) {
      s.Phase = kPhaseFailed;
      s.Progress.reset();
      s.Network.reset();
      s.HeldBytes = held;
      s.Error = syncErrorOf(err);
    });
    return;
  }

  logf("sync: done, now at {}", Quote(m->Version));
  update([&](Snapshot& s) {
    ShowInstalled(s, st);
    s.Progress.reset();
    s.Network.reset();
    s.HeldBytes = 0;
    if (repair) s.RepairedFiles = static_cast<int64_t>(p->Download.size());
    // A first install is no update, and a repair leaves the version as it was.
    if (!repair && !before.empty() && st.InstalledVersion != before) {
      s.UpdatedTo = st.InstalledVersion;
    }
  });
  // The sync leaves st as it wrote it to state.json: the folder is measured against it without
  // reading the file back, and the App takes both over instead of keeping copies beside them.
  p.reset();
  patch::Plan fresh = patch::BuildPlan(*m, installDir_, st, false);
  // A repair that found nothing damaged leaves the state as it was; one that had to hash files
  // the state did not vouch for records them now.
  auto verified = recordVerified(*m, st, fresh);
  const bool upToDate = fresh.UpToDate();
  auto next = std::make_shared<const patch::Plan>(std::move(fresh));
  {
    std::lock_guard lock(mu_);
    plan_ = std::move(next);
    state_ = verified ? std::move(verified) : std::make_shared<const patch::State>(std::move(st));
  }
  settle(upToDate, *m);
}

void App::noSpaceLeft(const patch::Plan& p, int64_t held) {
  // What the part files hold stays for the sync after the player has made room.
  auto free = instdir::FreeSpace(installDir_);
  const int64_t freeBytes = free ? *free : 0;
  const int64_t need = instdir::NeedForDownload(p.DownloadBytes - held);
  logf("space: need {} B, have {} B", need, freeBytes);
  update([&](Snapshot& s) {
    s.Phase = kPhaseNoSpace;
    s.Progress.reset();
    s.Network.reset();
    s.HeldBytes = held;
    s.FreeBytes = freeBytes;
    s.NeedBytes = need;
    s.Error =
        UIError{.Code = "err.no_space", .Args = OrderedJson{{"need", need}, {"free", freeBytes}}};
  });
}

}  // namespace tl::app

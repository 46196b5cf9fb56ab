/*
 * Builds the controller's first snapshot, then carries every later change to the page and runs
 * background work on detached threads. A change is made and copied under `mu_` and sent after
 * unlocking, so a slow page never holds up a command. Startup stores the window context, shows a
 * check as running and hands the rest to boot on a task. The destructor can free the object only
 * because the tasks are counted and waited for.
 */
#include "app/app.hpp"

#include <exception>
#include <thread>

#include "app/phase.hpp"
#include "base/utf8.hpp"
#include "manifest/fetch.hpp"
#include "manifest/keys.hpp"

namespace tl::app {

App::App(std::filesystem::path installDir, std::filesystem::path selfPath, std::string version,
         std::string manifestURL, applog::Logger* log, std::string afterUpdate)
    : log_(log),
      installDir_(std::move(installDir)),
      gameDir_(installDir_ / "game"),
      selfPath_(std::move(selfPath)),
      version_(std::move(version)),
      afterUpdate_(std::move(afterUpdate)),
      client_([this] {
        HttpClientOptions o = manifest::ClientOptions();
        o.UserAgent = "TamberlynPatcher/" + version_;
        return o;
      }()),
      limit_([this] {
        // Members are initialised in declaration order, so `log_` and `installDir_` are ready for
        // this lambda.
        std::string problem;
        const LauncherSettings s = LoadLauncherSettings(installDir_, problem);
        if (!problem.empty()) logf("launcher settings: {}; the defaults apply", problem);
        return std::make_shared<RateLimit>(s.DownloadLimit);
      }()),
      manifestURL_(std::move(manifestURL)) {
  snap_.Phase = kPhaseStarting;
  snap_.DownloadLimit = limit_->BytesPerSecond();
  // A folder name need not be UTF-8; the page takes nothing else.
  snap_.InstallDir = SanitizeUtf8(PathToUtf8(installDir_));
  snap_.GameDir = SanitizeUtf8(PathToUtf8(gameDir_));
  snap_.LauncherVersion = manifest::VersionText(version_);
}

App::~App() {
  // The stop requests come before the wait, which otherwise would last as long as the work itself
  // takes.
  quit_.request_stop();
  cancelRecheck();
  CancelSync();
  WaitIdle();
}

void App::Startup(shell::WindowContext& c) {
  // Stored before the first emit, which sends nothing while the context is null.
  ctx_.store(&c);
  Snapshot copy;
  {
    std::lock_guard lock(mu_);
    beginCheckLocked();
    copy = snap_;
  }
  emit(copy);
  if (!afterUpdate_.empty()) reportStarted();
  spawn([this] { boot(); });
}

void App::Shutdown(shell::WindowContext&) {
  quit_.request_stop();
  cancelRecheck();
  CancelSync();
}

void App::update(const std::function<void(Snapshot&)>& mutation) {
  Snapshot copy;
  {
    std::lock_guard lock(mu_);
    // Runs with `mu_` held, so a mutation must not call update or GetSnapshot: the mutex is not
    // recursive.
    mutation(snap_);
    copy = snap_;
  }
  emit(copy);
}

void App::beginCheckLocked() {
  checking_ = true;
  snap_.Phase = kPhaseChecking;
  snap_.Error.reset();
  snap_.UpdatedTo.clear();
}

App::CheckDone::~CheckDone() {
  // Takes `mu_` itself, so a CheckDone must not go out of scope while its thread holds that lock.
  std::lock_guard lock(app->mu_);
  app->checking_ = false;
}

bool App::busyLocked() const {
  return syncing_ || checking_ || starting_ || gameRunningLocked();
}

void App::emit(const Snapshot& copy) {
  // Outside text is made valid where it enters the snapshot; replacing here as well keeps one
  // missed byte from throwing on a background task.
  if (auto* c = ctx_.load()) {
    c->Emit("snapshot", ToJson(copy).dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    c->ShowWork(WorkOf(copy));
  }
}

Snapshot App::GetSnapshot() const {
  std::lock_guard lock(mu_);
  return snap_;
}

void App::spawn(std::function<void()> fn) {
  {
    // Counted before the thread exists, so a WaitIdle right after spawn waits for it. A task that
    // spawns another raises the count from 1 to 2 before its own end lowers it, so WaitIdle sees
    // no zero in between.
    std::lock_guard lock(tasksMu_);
    ++tasks_;
  }
  std::thread([this, fn = std::move(fn)]() mutable {
    try {
      fn();
    } catch (const std::exception& e) {
      taskFailed(e.what());
    } catch (...) {
      taskFailed("unknown exception");
    }
    fn = nullptr;  // release what the task captured before it counts as ended
    std::lock_guard lock(tasksMu_);
    // Notifying under the lock keeps a woken WaitIdle, and the destructor behind it, from
    // returning before notify_all is done with `tasksDone_`.
    if (--tasks_ == 0) tasksDone_.notify_all();
  }).detach();
}

void App::taskFailed(std::string_view what) noexcept {
  try {
    const std::string text = SanitizeUtf8(what);
    logf("app: unexpected error: {}", text);
    update([&](Snapshot& s) {
      s.Phase = kPhaseFailed;
      s.Progress.reset();
      s.Network.reset();
      s.Error = UIError{.Code = "err.download", .Detail = "unexpected error: " + text};
    });
  } catch (...) {
    // Nothing is left to tell anyone with; the process goes on.
  }
}

void App::WaitIdle() {
  std::unique_lock lock(tasksMu_);
  tasksDone_.wait(lock, [this] { return tasks_ == 0; });
}

}  // namespace tl::app

#include "app/app.hpp"

#include <exception>
#include <thread>

#include "app/phase.hpp"
#include "base/utf8.hpp"
#include "manifest/keys.hpp"

namespace tl::app {

App::App(std::filesystem::path installDir_, std::filesystem::path selfPath_, std::string version_,
         std::string manifestURL_, applog::Logger* log_, std::string afterUpdate_)
    : log(log_),
      installDir(std::move(installDir_)),
      gameDir(installDir / "game"),
      selfPath(std::move(selfPath_)),
      version(std::move(version_)),
      afterUpdate(std::move(afterUpdate_)),
      client(HttpClientOptions{.totalTimeout = std::chrono::seconds(30),
                               .userAgent = "TamberlynPatcher/" + version}),
      manifestURL(std::move(manifestURL_)) {
  snap.Phase = kPhaseStarting;
  // A folder name need not be UTF-8; the page takes nothing else.
  snap.InstallDir = SanitizeUtf8(PathToUtf8(installDir));
  snap.GameDir = SanitizeUtf8(PathToUtf8(gameDir));
  snap.LauncherVersion = manifest::VersionText(version);
}

App::~App() {
  CancelSync();
  WaitIdle();
}

void App::Startup(shell::WindowContext& c) {
  ctx.store(&c);
  Snapshot copy;
  {
    std::lock_guard lock(mu);
    beginCheckLocked();
    copy = snap;
  }
  emit(copy);
  spawn([this] { boot(); });
}

void App::Shutdown(shell::WindowContext&) {
  CancelSync();
}

void App::update(const std::function<void(Snapshot&)>& mutation) {
  Snapshot copy;
  {
    std::lock_guard lock(mu);
    mutation(snap);
    copy = snap;
  }
  emit(copy);
}

void App::beginCheckLocked() {
  checking = true;
  snap.Phase = kPhaseChecking;
  snap.Error.reset();
}

void App::emit(const Snapshot& copy) {
  // Outside text is made valid where it enters the snapshot; replacing here as well keeps one
  // missed byte from throwing on a background task.
  if (auto* c = ctx.load()) {
    c->Emit("snapshot", ToJson(copy).dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
  }
}

Snapshot App::GetSnapshot() const {
  std::lock_guard lock(mu);
  return snap;
}

void App::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(tasksMu);
    ++tasks;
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
    std::lock_guard lock(tasksMu);
    if (--tasks == 0) tasksDone.notify_all();
  }).detach();
}

void App::taskFailed(std::string_view what) noexcept {
  try {
    const std::string text = SanitizeUtf8(what);
    logf("app: unexpected error: {}", text);
    update([&](Snapshot& s) {
      s.Phase = kPhaseFailed;
      s.Progress.reset();
      s.Error = UIError{.Code = "err.download", .Detail = "unexpected error: " + text};
    });
  } catch (...) {
    // Nothing is left to tell anyone with; the process goes on.
  }
}

void App::WaitIdle() {
  std::unique_lock lock(tasksMu);
  tasksDone.wait(lock, [this] { return tasks == 0; });
}

}  // namespace tl::app

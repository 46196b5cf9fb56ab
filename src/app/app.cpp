#include "app/app.hpp"

#include <thread>

#include "manifest/keys.hpp"

namespace tl::app {

App::App(std::string installDir_, std::string selfPath_, std::string version_,
         std::string manifestURL_, applog::Logger* log_)
    : log(log_),
      installDir(std::move(installDir_)),
      gameDir((std::filesystem::path(installDir) / "game").string()),
      selfPath(std::move(selfPath_)),
      version(std::move(version_)),
      client(HttpClientOptions{.totalTimeout = std::chrono::seconds(30),
                               .userAgent = "TamberlynPatcher/" + version}),
      manifestURL(std::move(manifestURL_)) {
  snap.Phase = "starting";
  snap.InstallDir = installDir;
  snap.GameDir = gameDir;
  snap.LauncherVersion = manifest::VersionText(version);
}

App::~App() {
  CancelSync();
  WaitIdle();
}

void App::Startup(shell::WindowContext& c) {
  ctx.store(&c);
  {
    std::lock_guard lock(mu);
    checking = true;
  }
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
  if (auto* c = ctx.load()) c->Emit("snapshot", ToJson(copy).dump());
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
    fn();
    fn = nullptr;  // release what the task captured before it counts as ended
    std::lock_guard lock(tasksMu);
    if (--tasks == 0) tasksDone.notify_all();
  }).detach();
}

void App::WaitIdle() {
  std::unique_lock lock(tasksMu);
  tasksDone.wait(lock, [this] { return tasks == 0; });
}

}  // namespace tl::app

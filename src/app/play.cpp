// Play: starts the installed game with a log file of its own and the release's server, and a
// watcher that returns the launcher to "ready" after a clean exit or shows the crash.
#include "app/play.hpp"

#include "app/app.hpp"
#include "app/phase.hpp"
#include "base/install_names.hpp"
#include "base/quote.hpp"
#include "patch/recovery.hpp"
#include "platform/clock.hpp"
#include "settings/store.hpp"

namespace tl::app {
namespace {
constexpr int kCrashTailLines = 3;
}

std::string GameLogName(const std::tm& t) {
  return fmt::format("game-{:04d}{:02d}{:02d}-{:02d}{:02d}.log", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min);
}

std::string CompactDuration(std::chrono::steady_clock::duration d) {
  using namespace std::chrono;
  // Half a second and more counts as a whole one.
  int64_t secs = duration_cast<seconds>(d + milliseconds(500)).count();
  if (secs < 0) secs = 0;
  const int64_t h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, s);
  if (m > 0) return fmt::format("{}m{}s", m, s);
  return fmt::format("{}s", s);
}

bool App::gameRunningLocked() const {
  return game_ && game_->Running();
}

void App::Play() {
  cancelRecheck();
  std::shared_ptr<const manifest::Manifest> m;
  {
    std::lock_guard lock(mu_);
    // `starting_` keeps a second press out while this one starts the game: until its session is
    // stored, neither the session nor the phase would tell. A sync, repair or check leaves
    // "ready" in the same step that sets its busy flag, so the phase alone keeps them apart;
    // only a look for a new release stays in "ready" while it takes in what it found.
    if (busyLocked()) return;
    if (snap_.Phase != kPhaseReady) return;
    starting_ = true;
    m = manifest_;
  }
  // Whatever ends this call early (an exception included) must not leave Play locked out.
  struct StartingDone {
    App* app;
    ~StartingDone() {
      std::lock_guard lock(app->mu_);
      app->starting_ = false;
    }
  } startingDone{this};

  const auto logPath = std::filesystem::path(installDir_) / kLogFolderName /
                       GameLogName(platform::ToLocalTime(std::chrono::system_clock::now()).Fields);
  if (auto st = settings::SetEngineLogPath(gameDir_, logPath); !st) {
    logf("play: could not point the engine log at {}: {}", QuotePath(logPath), st.error());
  }
  std::string server;
  if (m && !m->Server.Host.empty()) server = fmt::format("{}:{}", m->Server.Host, m->Server.Port);

  auto started = gamerun::Start(
      gamerun::Options{.Dir = gameDir_, .Server = server, .LogFile = PathToUtf8(logPath)});
  if (!started) {
    const Error& err = started.error();
    logf("play: {}", err);
    update([&](Snapshot& s) {
      s.Phase = kPhaseNeedsRepair;
      s.Error = ErrorOf("err.game_missing", err);
    });
    return;
  }
  std::shared_ptr<gamerun::Session> session = std::move(*started);
  logf("play: started pid {}, server {}, log {}", session->PID(), Quote(server),
       QuotePath(logPath));
  {
    std::lock_guard lock(mu_);
    game_ = session;
  }
  update([&](Snapshot& s) {
    s.Phase = kPhasePlaying;
    s.GameRunning = true;
    s.Error.reset();
    s.UpdatedTo.clear();
    s.LastExitCode = 0;
    s.LastLogTail.clear();
  });
  spawn([this, session, logPath] { watchGame(session, logPath); });
}

void App::watchGame(std::shared_ptr<gamerun::Session> session, std::filesystem::path logPath) {
  // Never cancelled: the watcher lives as long as the game, even past the window's end.
  const int64_t code = session->ExitCode(std::stop_token{}).Code;
  // The game has ended: however this watcher ends, Play and the settings must not stay locked.
  struct GameDone {
    App* app;
    const std::shared_ptr<gamerun::Session>& session;
    ~GameDone() {
      std::lock_guard lock(app->mu_);
      // A later Play may already have stored its own session (after a re-check set "ready").
      if (app->game_ == session) app->game_.reset();
    }
  } gameDone{this, session};
  logf("play: the game exited with {} after {}", code, CompactDuration(session->Uptime()));

  std::string releaseVersion;
  {
    std::lock_guard lock(mu_);
    if (game_ == session) game_.reset();
    if (manifest_) releaseVersion = manifest_->Version;
  }
  if (code == 0 && !releaseVersion.empty()) patch::PruneBackups(installDir_, releaseVersion);

  update([&](Snapshot& s) {
    s.GameRunning = false;
    if (code == 0) {
      s.Phase = kPhaseReady;
      return;
    }
    s.Phase = kPhaseGameCrashed;
    s.LastExitCode = code;
    // The one read under the controller's lock: at most 64 KiB, once per game exit.
    s.LastLogTail = gamerun::TailLog(logPath, kCrashTailLines);
  });
  if (code == 0) scheduleRestingLook();
}

}  // namespace tl::app

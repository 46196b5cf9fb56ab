// The application controller: the one object bound to the page and the holder of the launcher's
// working state. Commands return at once; their work runs on background tasks and reaches the page
// only through `update`, which sends the whole snapshot as the event "snapshot".
//
// Threads: the shell's threads call the bound methods (several at once) and the hooks; background
// tasks run the check flow, one sync or repair, and one watcher per game. `mu_` guards every field
// declared after it; it is held only for field swaps and snapshot copies, never for network, disk
// or event emission (the game-exit log tail is the one exception). A game Session's lock is taken
// inside `mu_`, never the reverse.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/launcher_settings.hpp"
#include "app/settings_commands.hpp"
#include "app/snapshot.hpp"
#include "applog/applog.hpp"
#include "gamerun/session.hpp"
#include "manifest/fetch.hpp"
#include "manifest/manifest.hpp"
#include "net/http.hpp"
#include "net/rate_limit.hpp"
#include "patch/download.hpp"
#include "patch/plan.hpp"
#include "patch/state.hpp"
#include "selfupdate/selfupdate.hpp"
#include "shell/shell.hpp"

namespace tl::app {

class App : public shell::Bound {
 public:
  // NewApp: the initial snapshot has phase "starting" and the folders and launcher version.
  // afterUpdate is the version a self-update replaced to start this launcher (empty otherwise):
  // such a launcher never replaces itself again, so a release whose launcher does not carry the
  // version it is listed with cannot make it restart forever.
  App(std::filesystem::path installDir, std::filesystem::path selfPath, std::string version,
      std::string manifestURL, applog::Logger* log, std::string afterUpdate = {});
  ~App() override;

  // Window hooks.
  void Startup(shell::WindowContext& ctx) override;
  void Shutdown(shell::WindowContext& ctx) override;
  // The page's calls by method name (the dispatch table).
  Result<OrderedJson> Call(std::string_view method, const Json& args) override;

  // Bound methods.
  Snapshot GetSnapshot() const;
  void CheckForUpdates();
  void StartSync();
  void CancelSync();
  void VerifyAndRepair();
  void Play();
  SettingsPayload GetSettings();
  SaveResult SaveSettings(const std::map<std::string, settings::Value>& values,
                          const settings::Fingerprint& fingerprint);
  void OpenLogsFolder();
  void OpenInstallFolder();
  [[nodiscard]] Status OpenURL(const std::string& url);
  // The download speed limit in bytes per second, 0 for none: applied at once, to a download
  // under way too, shown in the snapshot, and kept in the launcher's settings file. An error
  // says the file could not be written; the limit applies all the same until the launcher ends.
  [[nodiscard]] Status SetDownloadLimit(int64_t bytesPerSecond);

  // Blocks until every background task this App started has ended (tests, and the destructor).
  void WaitIdle();

  // After the window has closed and the lock is free: when a self-update installed a new
  // launcher, starts it and waits (at most `wait`) for its report that it runs. One that ends or
  // stays silent is stopped, this launcher is put back and started again, and that release is
  // refused until the manifest names another. Does nothing without such an update.
  void FinishSelfUpdate(std::chrono::milliseconds wait = selfupdate::kStartProofWait);

  template <class... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) const {
    applog::Printf(log_, f, std::forward<Args>(args)...);
  }

 private:
  friend class AppTestPeer;

  // The only way to change the snapshot; emits it after unlocking (not before Startup).
  void update(const std::function<void(Snapshot&)>& mutation);
  // Sends a copy of the snapshot taken under `mu_`; never called with `mu_` held.
  void emit(const Snapshot& copy);
  // With `mu_` held: marks a check as running and shows it, in one step with the flag, so that no
  // command meets a phase that a check or sync already left behind.
  void beginCheckLocked();
  // Runs fn on a background task that WaitIdle accounts for. An exception that escapes fn ends
  // the work in phase "failed" with its text shown (taskFailed), never the process.
  void spawn(std::function<void()> fn);
  void taskFailed(std::string_view what) noexcept;

  // Clears `checking_` when a check ends, however it ends.
  struct CheckDone {
    App* app;
    ~CheckDone();
  };
  void boot();
  // The rest of a check once the manifest has arrived and passed: the copies, the folder's
  // findings, the self-update, the plan and the resting phase. st is the installed state.
  void acceptManifest(manifest::Fetched fetched, std::shared_ptr<const patch::State> st);
  // After a check that ended "offline": looks again by itself after 30 s, 1, 2, then every 5
  // minutes (longer when the server asked for it), until a check gets through or the player
  // acts. Outside `mu_`.
  void scheduleRecheck(const tl::Error& err);
  // On coming to rest in "ready": looks for a new release in 40 to 60 minutes, and again after
  // each look that found none. Outside `mu_`.
  void scheduleRestingLook();
  enum class Look { Offline, Resting };
  // The one waiting look: replaces any other, runs on a background task after `wait`.
  void scheduleLook(Look kind, std::chrono::milliseconds wait);
  // Fetches the manifest without showing a check: nothing changes on the page unless it lists a
  // release other than the one known, and a failure leaves "ready" as it is.
  void lookForRelease(std::stop_token stop);
  // Any command of the player's that acts calls this first; the next offline starts at 30 s.
  void cancelRecheck();
  // With `mu_` held: a sync, repair, check or game start is under way, or the game runs.
  bool busyLocked() const;
  bool selfUpdateWanted(const manifest::Manifest& m) const;
  // The plan, the write check of the folders it installs into, the space check and the resting
  // phase: the end of a check, and what follows a failed self-update. diskFull: the write probe
  // found no room, so any download stops for space.
  void planAndSettle(const manifest::Manifest& m, const patch::State& st, bool diskFull = false);
  // After a plan that found the install to be the manifest's release although st does not record
  // it: saves and stores the state that does (state.json, state_, the installed version shown)
  // and drops the plan's deletes, which are done already. Null when there was nothing to record.
  std::shared_ptr<const patch::State> recordVerified(const manifest::Manifest& m,
                                                     const patch::State& st, patch::Plan& p);
  // Fetches and proves the manifest, then measures it against the installed state; writes
  // nothing. stop ends it early.
  Result<manifest::Fetched> fetchManifest(const patch::State& installed, std::stop_token stop);
  // upToDate: the plan downloads and deletes nothing.
  void settle(bool upToDate, const manifest::Manifest& m);
  bool protocolTooOld(const manifest::Manifest& m) const;
  struct SyncDone;
  // Runs on the task of StartSync or VerifyAndRepair, whose SyncDone clears `syncing_` after it.
  void runSync(std::stop_token stop, std::shared_ptr<const manifest::Manifest> m,
               std::shared_ptr<const patch::Plan> plan, patch::State st, bool repair);
  // A sync stopped by a full disk: "no_space" with the room the rest of plan p needs, of whose
  // downloads part files hold `held` bytes.
  void noSpaceLeft(const patch::Plan& p, int64_t held);
  void doSelfUpdate(std::shared_ptr<const manifest::Manifest> m);
  [[nodiscard]] Status downloadVerified(const std::string& url, const std::filesystem::path& dest,
                                        const std::string& hash, int64_t size);
  void selfUpdateFailed(const manifest::Manifest& m, const tl::Error& err);
  // The plan and the resting phase as if the manifest named this launcher.
  void continueAsThisLauncher(const manifest::Manifest& m);
  // In a launcher a self-update started: tells the one it replaced that this one runs, then
  // removes that one's file once it has ended.
  void reportStarted();
  void openPath(const std::filesystem::path& folder);
  // Whether a started game still runs; the caller holds `mu_`.
  bool gameRunningLocked() const;
  void watchGame(std::shared_ptr<gamerun::Session> session, std::filesystem::path logPath);

  std::atomic<shell::WindowContext*> ctx_{nullptr};  // set once by Startup
  applog::Logger* log_;
  const std::filesystem::path installDir_;
  const std::filesystem::path gameDir_;
  const std::filesystem::path selfPath_;
  const std::string version_;
  const std::string afterUpdate_;
  mutable HttpClient client_;
  // Between the attempts at a file or at the manifest; the engine's own (SleepFor) when empty.
  patch::Pause retryPause_;
  // Before each look again while offline; SleepFor when empty.
  patch::Pause recheckPause_;
  // Ends a running check's manifest fetch and any waiting re-check: the window is closing.
  std::stop_source quit_;
  // Every sync's transfers answer to it; the player changes it at any time (thread-safe).
  const std::shared_ptr<RateLimit> limit_;
  // Taken alone, never with mu_ held: changes of the limit reach the settings file in the order
  // they were made.
  std::mutex limitMu_;

  mutable std::mutex mu_;
  std::string manifestURL_;
  Snapshot snap_;
  std::shared_ptr<const manifest::Manifest> manifest_;
  // SHA-256 of manifest_'s document: a look that fetches the same again has nothing to show.
  std::string manifestDigest_;
  // Shared, never changed once stored: a large install's state is megabytes, which the check
  // and the sync read outside the lock without a copy of their own.
  std::shared_ptr<const patch::State> state_;
  // Shared as the state is: the sync reads the plan it was started with, megabytes for a large
  // update, without a copy.
  std::shared_ptr<const patch::Plan> plan_;
  std::shared_ptr<const settings::Schema> schema_;  // from the last successful schema load
  std::shared_ptr<gamerun::Session> game_;          // the started game until its watcher saw it end
  std::optional<std::stop_source> cancel_;
  bool syncing_ = false;
  bool checking_ = false;
  bool starting_ = false;  // a Play is between its checks and storing its session
  // A new launcher in place of this one, until FinishSelfUpdate starts it.
  struct Installed {
    std::filesystem::path Aside;  // where this launcher's file went
    std::string Version;
    std::string SHA256;
  };
  std::optional<Installed> installed_;
  // The waiting re-check, and how many automatic re-checks in a row found the server unreachable.
  std::optional<std::stop_source> recheck_;
  int recheckRound_ = 0;

  // Background task accounting, under its own lock.
  std::mutex tasksMu_;
  std::condition_variable tasksDone_;
  int tasks_ = 0;
};

}  // namespace tl::app

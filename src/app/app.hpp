// The application controller: the one object bound to the page and the holder of the launcher's
// working state. Commands return at once; their work runs on background tasks and reaches the page
// only through `update`, which sends the whole snapshot as the event "snapshot".
//
// Threads: the shell's threads call the bound methods (several at once) and the hooks; background
// tasks run the check flow, one sync or repair, and one watcher per game. `mu` guards every field
// declared after it; it is held only for field swaps and snapshot copies, never for network, disk
// or event emission (the game-exit log tail is the one exception). A game Session's lock is taken
// inside `mu`, never the reverse.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/settings_commands.hpp"
#include "app/snapshot.hpp"
#include "applog/applog.hpp"
#include "base/http.hpp"
#include "gamerun/session.hpp"
#include "manifest/manifest.hpp"
#include "patch/plan.hpp"
#include "patch/state.hpp"
#include "shell/shell.hpp"

namespace tl::app {

class App : public shell::Bound {
 public:
  // NewApp: the initial snapshot has phase "starting" and the folders and launcher version.
  App(std::string installDir, std::string selfPath, std::string version, std::string manifestURL,
      applog::Logger* log);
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

  // Blocks until every background task this App started has ended (tests, and the destructor).
  void WaitIdle();

  template <class... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) const {
    applog::Printf(log, f, std::forward<Args>(args)...);
  }

 private:
  friend class AppTestPeer;

  // The only way to change the snapshot; emits it after unlocking (not before Startup).
  void update(const std::function<void(Snapshot&)>& mutation);
  // Runs fn on a background task that WaitIdle accounts for.
  void spawn(std::function<void()> fn);

  void boot();
  bool selfUpdateWanted(const manifest::Manifest& m) const;
  Result<manifest::Manifest> fetchManifest();
  void settle(const patch::Plan& plan, const manifest::Manifest& m);
  bool protocolTooOld(const manifest::Manifest& m) const;
  void runSync(std::stop_token stop, std::shared_ptr<const manifest::Manifest> m, patch::Plan plan,
               patch::State st, bool repair);
  void doSelfUpdate(std::shared_ptr<const manifest::Manifest> m);
  [[nodiscard]] Status downloadVerified(const std::string& url, const std::filesystem::path& dest,
                                        const std::string& hash);
  void selfUpdateFailed(const manifest::Manifest& m, const tl::Error& err);
  void openPath(const std::filesystem::path& folder);
  // Whether a started game still runs; the caller holds `mu`.
  bool gameRunningLocked() const;
  void watchGame(std::shared_ptr<gamerun::Session> session, std::filesystem::path logPath);

  std::atomic<shell::WindowContext*> ctx{nullptr};  // set once by Startup
  applog::Logger* log;
  const std::string installDir;
  const std::string gameDir;
  const std::string selfPath;
  const std::string version;
  mutable HttpClient client;

  mutable std::mutex mu;
  std::string manifestURL;
  Snapshot snap;
  std::shared_ptr<const manifest::Manifest> manifest;
  std::optional<patch::State> state;
  std::optional<patch::Plan> plan;
  std::shared_ptr<const settings::Schema> schema;  // from the last successful schema load
  std::shared_ptr<gamerun::Session> game;          // the started game until its watcher saw it end
  std::optional<std::stop_source> cancel;
  bool syncing = false;
  bool checking = false;
  bool starting = false;  // a Play is between its checks and storing its session

  // Background task accounting, under its own lock.
  std::mutex tasksMu;
  std::condition_variable tasksDone;
  int tasks = 0;
};

}  // namespace tl::app

// The launcher's process entry: the start-up checks, in order, up to the window, and the little
// that follows when the window has closed. Until the window exists a native notice is the only
// way to tell the player anything.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/exec.hpp"
#include "applog/applog.hpp"
#include "base/flags.hpp"
#include "base/install_names.hpp"
#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "lockfile/lockfile.hpp"
#include "manifest/keys.hpp"
#include "net/http.hpp"
#include "patch/log.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "selfupdate/selfupdate.hpp"
#include "settings/schema.hpp"
#include "shell/window.hpp"
#include "wv2/wv2.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tl;

constexpr const char* kTitle = "Tamberlyn";
constexpr const char* kBuiltInManifestURL = TL_MANIFEST_URL;
// A launcher started by a self-update may find the one it replaced still closing and holding the
// folder (a large log to flush, a slow disk, an older launcher that starts this one before it
// closes); it waits this long for the folder to be free before it counts as taken. Less than the
// time the replaced launcher gives it to report, so that a wait that ends here still reports.
constexpr std::chrono::seconds kAfterUpdateLockWait{45};
constexpr std::chrono::milliseconds kLockRetryPause{200};

constexpr const char* kWebView2DownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/consumer/";

constexpr const char* kNoFolderText = "หา\u200bตำแหน่งของโปรแกรมไม่ได้\n\n";
constexpr const char* kNoLockText = "เปิดโปรแกรมไม่ได้\n\n";
constexpr const char* kNoWindowText = "เปิดหน้าต่างไม่ได้\n\n";
constexpr const char* kNoManifestURLText =
    "บิลด์นี้ไม่ได้ตั้งค่าที่อยู่ของไฟล์อัปเดตไว้\n\nThis build has no manifest URL compiled in.";
constexpr const char* kNoRuntimeText =
    "ต้องติดตั้งส่วนประกอบของ Windows เพิ่มก่อนเล่น\n\n"
    "Tamberlyn ใช้ Microsoft Edge WebView2 ซึ่งมีอยู่แล้วใน Windows 11 ทุกเครื่อง "
    "แต่เครื่องนี้ยังไม่มี เป็นส่วนประกอบของ Microsoft เอง ใช้เวลาราวหนึ่งนาที\n\n"
    "กด \"ใช่\" เพื่อเปิดหน้าดาวน์โหลดของ Microsoft\n"
    "กด \"ไม่ใช่\" เพื่อปิดโปรแกรม\n\n"
    "---\n"
    "Tamberlyn needs the Microsoft Edge WebView2 runtime, which ships with Windows 11 but is "
    "missing on this PC.\n"
    "Yes: open Microsoft's download page. No: quit.";

// Ends the process at once: no destructor runs, so a lock still held stays held until the
// system closes its handles, and no background task races a static destructor. (_Exit rather
// than quick_exit, which the Windows C runtime lacks; no quick-exit handler is registered.)
[[noreturn]] void End(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

bool checkWebView2(applog::Logger* log) {
  std::string version = wv2::Version();
  if (!version.empty()) {
    applog::Printf(log, "webview2: runtime {}", version);
    return true;
  }
  applog::Printf(log, "webview2: no runtime found; showing the native dialog");
  if (wv2::Ask(kTitle, kNoRuntimeText)) (void)app::openBrowser(kWebView2DownloadPage);
  return false;
}

// The running executable's path; when the system cannot tell, the install folder joined with
// the file-name part of the first argument.
fs::path SelfPath(const fs::path& installDir, const char* argv0) {
  if (auto p = platform::ExecutablePath()) return *p;
  return installDir / fs::path(argv0 != nullptr ? argv0 : "").filename();
}

// The single-instance lock; after a self-update, retried while another launcher holds it.
Result<lockfile::Lock> acquireLock(const fs::path& installDir, const std::string& version,
                                   bool afterUpdate, applog::Logger* log) {
  const auto deadline = std::chrono::steady_clock::now() + kAfterUpdateLockWait;
  for (bool told = false;; told = true) {
    Result<lockfile::Lock> acquired = lockfile::Acquire(installDir, version);
    if (acquired || !afterUpdate || !Is(acquired.error(), lockfile::ErrAnotherInstance) ||
        std::chrono::steady_clock::now() >= deadline) {
      return acquired;
    }
    if (!told) {
      applog::Printf(log, "single instance: waiting up to {} s for the replaced launcher to close",
                     kAfterUpdateLockWait.count());
    }
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The log's copy on standard output must not end the process when nobody reads it any more.
  platform::IgnoreBrokenPipe();
  platform::ReturnLargeBlocksWhenFreed();
  // 1. The command line.
  LauncherOptions options;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParseOutcome parsed =
      ParseLauncherOptions(argc > 0 ? PathToUtf8(fs::path(argv[0]).filename()) : "", args, options);
  if (!parsed.ok()) End(Report(parsed));

  // 2. The install folder. Nothing is logged: there is no log yet.
  Result<fs::path> resolved = instdir::Resolve();
  if (!resolved) {
    wv2::Tell(kTitle, kNoFolderText + resolved.error().message());
    End(1);
  }
  const fs::path installDir = *resolved;

  // 3. The self path.
  const fs::path selfPath = SelfPath(installDir, argc > 0 ? argv[0] : nullptr);

  // 4. The log; without one every later log call does nothing.
  std::unique_ptr<applog::Logger> logOwner;
  if (auto opened = applog::Open(installDir / kLogFolderName, applog::StdoutMirror())) {
    logOwner = std::move(*opened);
  }
  applog::Logger* log = logOwner.get();

  // 5. The namespaces that log write through it.
  patch::SetLogger(applog::Sink(log));
  settings::SetLogger(applog::Sink(log));

  // 6.
  const std::string version = TL_LAUNCHER_VERSION;
  applog::Printf(log, "---- TamberlynPatcher {} starting in {}", manifest::VersionText(version),
                 QuotePath(installDir));
  applog::Printf(log, "manifest: trusted keys {}", manifest::TrustedKeyFingerprints());

  // 7. Leftovers of an earlier self-update. A launcher that a self-update started keeps them
  // until it has reported that it runs (App::Startup): until then the replaced launcher's file is
  // the way back, should this one fail to start.
  if (!options.AfterUpdate.empty()) {
    applog::Printf(log, "self-update: this instance replaced {}", Quote(options.AfterUpdate));
  } else {
    selfupdate::CleanOld(selfPath);
  }

  // 8.
  // The browser shell (development, the demo and its walks) shows the page in a browser of the
  // user's and needs no web engine of the system's.
  if (platform::GetEnv(shell::kShellVariable) == "browser") {
    applog::Printf(log, "webview2: not needed by the browser shell");
  } else if (!checkWebView2(log)) {
    End(1);
  }

  // 9. One launcher per folder.
  Result<lockfile::Lock> acquired =
      acquireLock(installDir, version, !options.AfterUpdate.empty(), log);
  if (!acquired) {
    if (Is(acquired.error(), lockfile::ErrAnotherInstance)) {
      applog::Printf(log, "single instance: another launcher owns this folder; raising it");
      lockfile::ActivateExisting(kTitle, installDir);
      End(0);
    }
    applog::Printf(log, "single instance: {}", acquired.error());
    wv2::Tell(kTitle, kNoLockText + acquired.error().message());
    End(1);
  }
  lockfile::Lock lock = std::move(*acquired);
  if (lock.unrecorded()) applog::Printf(log, "single instance: {}", *lock.unrecorded());
  lock.OnNotice([log](std::string_view line) { applog::Printf(log, "single instance: {}", line); });

  // 10. The manifest URL; a URL stored in the install state may still take precedence later.
  std::string manifestURL = kBuiltInManifestURL;
  if (std::string env = platform::GetEnv("TAMBERLYN_MANIFEST_URL"); !env.empty()) {
    applog::Printf(log, "manifest: using TAMBERLYN_MANIFEST_URL={}", Quote(env));
    manifestURL = env;
  }
  if (manifestURL.empty()) {
    wv2::Tell(kTitle, kNoManifestURLText);
    End(1);
  }

  // Tests serve TLS with a certificate authority of their own. Only a build that trusts the
  // development keys, and so can never pass for a real one, ever lets them.
  if (std::string ca = platform::GetEnv(kTestAuthorityVariable); !ca.empty()) {
    if (manifest::TrustsDevelopmentKeys()) {
      applog::Printf(log, "net: trusting only the certificate authorities of {}={}",
                     kTestAuthorityVariable, Quote(ca));
      UseTestAuthority(ca);
    } else {
      applog::Printf(log, "net: {} is ignored: this build trusts the system's authorities only",
                     kTestAuthorityVariable);
    }
  }

  // 11. The controller. Like the window below it is never destroyed: the process ends around
  // it while its background tasks may still run.
  auto* controller =
      new app::App(installDir, selfPath, version, manifestURL, log, options.AfterUpdate);

  // 12. The window, until it closes.
  auto windowFailed = [&](const Error& err) {
    applog::Printf(log, "window: {}", err);
    wv2::Tell(kTitle, kNoWindowText + err.message());
    End(1);
  };
  Result<std::unique_ptr<shell::Window>> made = shell::NewWindow(shell::WindowOptions{});
  if (!made) windowFailed(made.error());
  shell::Window* window = made->release();
  // A second launcher for this folder asks, through the lock's channel, for this window.
  lock.OnRaise([window](std::string_view) { return window->Present(); });
  if (Status ran = window->Run(*controller); !ran) windowFailed(ran.error());

  // 13. A launcher installed by a self-update starts once the folder is free, and this one
  // stays until it has reported that it runs.
  lock.Release();
  controller->FinishSelfUpdate();
  applog::Close(log);
  End(0);
}

// Replacing the launcher's own executable when the manifest names another launcher version, and
// keeping the one that works when the new one does not start.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/exec.hpp"
#include "app/phase.hpp"
#include "base/cancel.hpp"
#include "base/crypto.hpp"
#include "base/quote.hpp"
#include "base/sys_error.hpp"
#include "net/http_download.hpp"
#include "net/retry.hpp"
#include "patch/state.hpp"
#include "platform/durable.hpp"
#include "platform/executable.hpp"
#include "platform/process.hpp"
#include "selfupdate/selfupdate.hpp"

namespace tl::app {
namespace {

std::string howItEnded(const selfupdate::StartProof& proof, std::chrono::milliseconds wait) {
  if (proof.TimedOut) {
    return fmt::format("it did not report within {} s and was stopped",
                       std::chrono::duration_cast<std::chrono::seconds>(wait).count());
  }
  if (proof.Exit && proof.Exit->Status) {
    return fmt::format("it ended with exit code {}", *proof.Exit->Status);
  }
  if (proof.Exit && proof.Exit->Signal != 0) {
    return fmt::format("it was ended by signal {}", proof.Exit->SignalName.empty()
                                                        ? std::to_string(proof.Exit->Signal)
                                                        : proof.Exit->SignalName);
  }
  return "it ended";
}

}  // namespace

void App::doSelfUpdate(std::shared_ptr<const manifest::Manifest> m) {
  const auto& target = m->Launcher;
  // A release that was installed once and did not start stays out until the manifest moves on.
  if (const std::string refused = selfupdate::RefusedHash(installDir_); !refused.empty()) {
    if (refused == target.SHA256) {
      logf(
          "self-update: not installing {} (sha256 {}) again: it did not start when it was "
          "installed",
          Quote(target.Version), target.SHA256);
      return continueAsThisLauncher(*m);
    }
    selfupdate::ForgetRefused(installDir_);
  }
  logf("self-update: {} -> {}", version_, Quote(target.Version));
  update([](Snapshot& s) { s.Phase = kPhaseSelfUpdating; });

  const auto tmp = patch::TmpPath(installDir_);
  std::error_code ec;
  std::filesystem::create_directories(tmp, ec);
  if (ec) return selfUpdateFailed(*m, SysError("mkdir", tmp, ec));
  const auto staged = tmp / ("patcher-" + target.SHA256 + ".part");
  if (auto st = downloadVerified(target.URL, staged, target.SHA256, target.Size); !st) {
    return selfUpdateFailed(*m, st.error());
  }
  // Where executables carry a permission to run, the new launcher needs it to be started below;
  // swapping in one that cannot start would leave no working launcher.
  if (auto st = platform::MakeExecutable(staged); !st) return selfUpdateFailed(*m, st.error());
  // The new launcher's bytes must be on disk before the rename makes it the launcher.
  if (auto st = platform::FlushFile(staged); !st) return selfUpdateFailed(*m, st.error());
  auto aside = selfupdate::Swap(selfPath_, staged);
  if (!aside) return selfUpdateFailed(*m, aside.error());
  {
    std::lock_guard lock(mu_);
    installed_ = Installed{.Aside = *aside, .Version = target.Version, .SHA256 = target.SHA256};
  }
  // The new launcher starts once this one has closed its window and freed the folder.
  logf("self-update: restarting as {}", Quote(target.Version));
  if (auto* c = ctx_.load()) c->Quit();
}

void App::FinishSelfUpdate(std::chrono::milliseconds wait) {
  std::optional<Installed> installed;
  {
    std::lock_guard lock(mu_);
    installed.swap(installed_);
  }
  if (!installed) return;
  auto proof =
      selfupdate::StartAndAwait(selfPath_, {"--after-update", version_}, installDir_, wait);
  if (proof && proof->Started) {
    logf("self-update: {} runs; {} ends", Quote(installed->Version), version_);
    return;
  }
  logf("self-update: {} did not start ({}); putting {} back", Quote(installed->Version),
       proof ? howItEnded(*proof, wait) : fmt::format("cannot start it: {}", proof.error()),
       version_);
  if (auto st = selfupdate::Restore(selfPath_, installed->Aside); !st) {
    logf("self-update: {}", st.error());
    return;
  }
  if (auto st = selfupdate::Refuse(installDir_, installed->SHA256, installed->Version); !st) {
    logf("self-update: cannot remember the refused launcher: {}", st.error());
  } else {
    logf(
        "self-update: {} (sha256 {}) is not installed again until the manifest names another "
        "launcher",
        Quote(installed->Version), installed->SHA256);
  }
  if (auto st = execStart(selfPath_, {}, installDir_); !st) {
    logf("self-update: cannot restart: {}", st.error());
    return;
  }
  logf("self-update: started {} again", version_);
}

void App::reportStarted() {
  if (auto st = selfupdate::ReportStarted(installDir_, platform::ProcessId(), version_); !st) {
    logf("self-update: cannot report the start: {}", st.error());
  }
  // Only now may the replaced launcher's file go: until this report it was the way back. Its
  // process ends when it reads the report, and CleanOld waits that out.
  spawn([this] {
    const int removed = selfupdate::CleanOld(selfPath_);
    if (removed > 0) logf("self-update: removed {} leftover binaries", removed);
  });
}

// Tried as often as a game file and with the same pauses: a launcher that cannot be fetched
// during a launch-day rush or over a link that drops now and then is replaced all the same. What
// arrived before a cut is kept and continued from.
Status App::downloadVerified(const std::string& url, const std::filesystem::path& dest,
                             const std::string& hash, int64_t size) {
  Sha256 digest;
  int64_t held = 0;  // of dest, all of it in digest
  auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(dest, ignored);
    digest = Sha256();
    held = 0;
  };
  const RetryPolicy policy;
  const patch::Pause pause = retryPause_ ? retryPause_ : patch::Pause(SleepFor);
  DownloadAttempts tries(kDownloadAttempts);
  for (;;) {
    const int64_t before = held;
    bool kept = true;
    auto got = DownloadToFile(
        client_,
        FileDownload{.Url = url,
                     .Dest = dest,
                     .Size = size,
                     .Held = held,
                     .OnPiece =
                         [&](std::span<const char> piece) {
                           digest.Update(std::string_view(piece.data(), piece.size()));
                           held += static_cast<int64_t>(piece.size());
                         },
                     .OnRestart =
                         [&] {
                           digest = Sha256();
                           held = 0;
                         }},
        {});
    std::optional<tl::Error> failed;
    if (!got) {
      failed = got.error();
      // A write that failed part way leaves dest longer than what was hashed: start it over.
      std::error_code ec;
      if (static_cast<int64_t>(std::filesystem::file_size(dest, ec)) != held || ec) discard();
    } else if (*got != size) {
      failed = Errorf("downloaded {} but it ended after {} of its {} bytes", url, *got, size);
    } else if (const std::string sum = digest.HexDigest(); sum != hash) {
      failed = Errorf("downloaded {} but its sha256 is {}, expected {}", url, sum, hash);
      discard();
      kept = false;
    } else {
      return {};
    }
    if (Is(*failed, ErrDiskFull)) {
      discard();
      return Fail(*failed);
    }
    const auto next = tries.Failed(*failed, before, held, kept, policy);
    if (next.GiveUp) {
      logf("self-update: attempt {} of {} failed: {}; giving up", tries.Failures(),
           tries.Attempts(), *failed);
      discard();
      return Fail(*failed);
    }
    if (next.Further) {
      logf("self-update: the download ended at {} of {} B: {}; going on in {:.1f} s", held, size,
           *failed, std::chrono::duration<double>(next.Pause).count());
    } else {
      logf("self-update: attempt {} of {} failed: {}; trying again in {:.1f} s", tries.Failures(),
           tries.Attempts(), *failed, std::chrono::duration<double>(next.Pause).count());
    }
    if (!pause(next.Pause, quit_.get_token())) {
      discard();
      return Fail(ErrRequestCancelled);
    }
  }
}

void App::selfUpdateFailed(const manifest::Manifest& m, const tl::Error& err) {
  logf("self-update: failed, continuing as {}: {}", version_, err);
  continueAsThisLauncher(m);
}

void App::continueAsThisLauncher(const manifest::Manifest& m) {
  std::shared_ptr<const patch::State> st;
  {
    std::lock_guard lock(mu_);
    st = state_;
  }
  planAndSettle(m, st ? *st : patch::State{});
}

}  // namespace tl::app

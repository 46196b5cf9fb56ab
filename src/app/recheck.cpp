// Looking again by itself. While offline: a player whose network or server comes back needs no
// click, and the pauses grow so that a launcher left open on a dead link costs nearly nothing.
// While resting in "ready": a release published while the launcher stays open is offered
// without a restart, and a look that finds nothing new shows nothing at all. One look waits at a
// time; any command of the player's that acts, and the window's end, cancel it.
#include <algorithm>
#include <array>

#include "app/app.hpp"
#include "app/phase.hpp"
#include "base/cancel.hpp"
#include "base/crypto.hpp"
#include "net/http_failure.hpp"

namespace tl::app {
namespace {

constexpr std::array<std::chrono::seconds, 4> kRecheckPauses = {
    std::chrono::seconds(30), std::chrono::minutes(1), std::chrono::minutes(2),
    std::chrono::minutes(5)};
// A server's Retry-After is honoured up to this, whatever it asks.
constexpr std::chrono::seconds kLongestRecheck = std::chrono::minutes(5);
// Spread adds up to half of it: a look every 40 to 60 minutes, so that the launchers left open
// everywhere do not all ask at the moment a release is published.
constexpr std::chrono::minutes kRestingLook{40};

}  // namespace

void App::scheduleRecheck(const tl::Error& err) {
  std::chrono::milliseconds base;
  {
    std::lock_guard lock(mu_);
    const size_t round =
        std::min<size_t>(static_cast<size_t>(recheckRound_), kRecheckPauses.size() - 1);
    ++recheckRound_;
    base = kRecheckPauses[round];
  }
  if (const auto* f = As<HttpFailure>(err); f && f->RetryAfter) {
    base = std::max<std::chrono::milliseconds>(base, std::min(*f->RetryAfter, kLongestRecheck));
  }
  scheduleLook(Look::Offline, Spread(base));
}

void App::scheduleRestingLook() {
  scheduleLook(Look::Resting, Spread(kRestingLook));
}

void App::scheduleLook(Look kind, std::chrono::milliseconds wait) {
  std::stop_token token;
  {
    std::lock_guard lock(mu_);
    if (quit_.stop_requested()) return;
    if (recheck_) recheck_->request_stop();
    recheck_.emplace();
    token = recheck_->get_token();
  }
  if (kind == Look::Offline) {
    logf("manifest: looking again in {} s", (wait.count() + 999) / 1000);
  } else {
    logf("manifest: looking for a new release in {} min", (wait.count() + 59999) / 60000);
  }
  spawn([this, kind, token, wait] {
    const bool waited = recheckPause_ ? recheckPause_(wait, token) : SleepFor(wait, token);
    Snapshot copy;
    bool later = false;
    {
      std::lock_guard lock(mu_);
      if (!waited || token.stop_requested()) return;
      if (kind == Look::Resting) {
        // Whatever moves the launcher back to "ready" looks again from there.
        if (snap_.Phase != kPhaseReady) return;
        later = busyLocked();
      } else {
        recheck_.reset();
        // The player may have started something meanwhile that a check must not meet.
        if (busyLocked()) return;
        beginCheckLocked();
        copy = snap_;
      }
    }
    if (kind == Look::Offline) {
      emit(copy);
      boot();
    } else if (later) {
      scheduleRestingLook();
    } else {
      lookForRelease(token);
    }
  });
}

void App::lookForRelease(std::stop_token stop) {
  std::shared_ptr<const patch::State> st;
  std::string known;
  {
    std::lock_guard lock(mu_);
    st = state_;
    known = manifestDigest_;
  }
  if (!st) return;
  // Outside any check: a Play or a sync pressed meanwhile cancels this fetch and goes ahead.
  auto fetched = fetchManifest(*st, stop);
  if (!fetched) {
    if (stop.stop_requested()) return;
    // "ready" stays: the game is installed and playable whatever the server says now.
    logf("manifest: looking for a new release: {}", fetched.error());
    scheduleRestingLook();
    return;
  }
  if (Sha256Hex(fetched->Document) == known) {
    scheduleRestingLook();
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (stop.stop_requested() || snap_.Phase != kPhaseReady || busyLocked()) return;
    checking_ = true;
  }
  CheckDone done{this};
  logf("manifest: a new release is listed");
  acceptManifest(std::move(*fetched), std::move(st));
}

void App::cancelRecheck() {
  std::lock_guard lock(mu_);
  if (recheck_) recheck_->request_stop();
  recheck_.reset();
  recheckRound_ = 0;
}

}  // namespace tl::app

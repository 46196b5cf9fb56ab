// Looking again by itself while offline: a player whose network or server comes back needs no
// click. The pauses grow so that a launcher left open on a dead link costs nearly nothing.
#include <algorithm>
#include <array>

#include "app/app.hpp"
#include "base/cancel.hpp"
#include "net/http_failure.hpp"

namespace tl::app {
namespace {

constexpr std::array<std::chrono::seconds, 4> kRecheckPauses = {
    std::chrono::seconds(30), std::chrono::minutes(1), std::chrono::minutes(2),
    std::chrono::minutes(5)};
// A server's Retry-After is honoured up to this, whatever it asks.
constexpr std::chrono::seconds kLongestRecheck = std::chrono::minutes(5);

}  // namespace

void App::scheduleRecheck(const tl::Error& err) {
  std::stop_token token;
  std::chrono::milliseconds wait;
  {
    std::lock_guard lock(mu_);
    if (quit_.stop_requested()) return;
    if (recheck_) recheck_->request_stop();
    const size_t round =
        std::min<size_t>(static_cast<size_t>(recheckRound_), kRecheckPauses.size() - 1);
    ++recheckRound_;
    std::chrono::milliseconds base = kRecheckPauses[round];
    if (const auto* f = As<HttpFailure>(err); f && f->RetryAfter) {
      base = std::max<std::chrono::milliseconds>(base, std::min(*f->RetryAfter, kLongestRecheck));
    }
    wait = Spread(base);
    recheck_.emplace();
    token = recheck_->get_token();
  }
  logf("manifest: looking again in {} s", (wait.count() + 999) / 1000);
  spawn([this, token, wait] {
    const bool waited = recheckPause_ ? recheckPause_(wait, token) : SleepFor(wait, token);
    Snapshot copy;
    {
      std::lock_guard lock(mu_);
      if (!waited || token.stop_requested()) return;
      recheck_.reset();
      // The player may have started something meanwhile that a check must not meet.
      if (syncing_ || checking_ || starting_ || gameRunningLocked()) return;
      beginCheckLocked();
      copy = snap_;
    }
    emit(copy);
    boot();
  });
}

void App::cancelRecheck() {
  std::lock_guard lock(mu_);
  if (recheck_) recheck_->request_stop();
  recheck_.reset();
  recheckRound_ = 0;
}

}  // namespace tl::app

/*
 * Builds a Syncer through patch::New, then swaps in a retry pause that returns at once.
 */
#include "support/syncer.hpp"

namespace tl::test {

bool NoPause(std::chrono::milliseconds, std::stop_token stop) {
  return !stop.stop_requested();
}

patch::Syncer MakeSyncer(const std::filesystem::path& installDir, const manifest::Manifest& m,
                         patch::Reporter report) {
  // The manifest is copied, so the caller's may go away first.
  patch::Syncer s =
      patch::New(installDir, std::make_shared<const manifest::Manifest>(m), std::move(report));
  s.RetryPause = NoPause;
  return s;
}

}  // namespace tl::test

// The download speed limit the player sets: one for every transfer of every sync, changed while a
// download runs without restarting it, and kept in the launcher's settings file for the next start.
#include "app/app.hpp"

namespace tl::app {

Status App::SetDownloadLimit(int64_t bytesPerSecond) {
  std::lock_guard order(limitMu_);
  const int64_t was = limit_->BytesPerSecond();
  limit_->Set(bytesPerSecond);
  const int64_t now = limit_->BytesPerSecond();
  if (now != was) {
    update([now](Snapshot& s) { s.DownloadLimit = now; });
    if (now == 0) {
      logf("download: speed limit off");
    } else {
      logf("download: speed limit {} B/s", now);
    }
  }
  // Written even when unchanged: a file that failed to be written before gets another chance.
  if (auto st = SaveLauncherSettings(installDir_, {.DownloadLimit = now}); !st) {
    logf("launcher settings: {}", st.error());
    return Fail(Wrapf(st.error(), "the limit applies until the launcher ends but was not kept: {}",
                      st.error()));
  }
  return {};
}

}  // namespace tl::app

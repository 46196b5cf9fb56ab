// The resting phase after a check, a sync or a failed self-update.
#include <system_error>

#include "app/app.hpp"
#include "app/phase.hpp"
#include "base/file_caps.hpp"
#include "platform/fileio.hpp"

namespace tl::app {

// The first match decides the phase: a pending update outranks a blocking announcement, and that
// outranks an old protocol, so version.json is read only when neither of the others applies.
void App::settle(bool upToDate, const manifest::Manifest& m) {
  std::error_code ec;
  // With ec passed, a failed lookup does not throw and counts as not ready.
  const bool settingsReady =
      std::filesystem::exists(std::filesystem::path(gameDir_) / "settings_schema.json", ec);
  Phase phase(kPhaseReady);
  if (!upToDate) {
    phase = kPhaseUpdate;
  } else if (m.Announcement && m.Announcement->Blocking) {
    phase = kPhaseMaintenance;
  } else if (protocolTooOld(m)) {
    phase = kPhaseVersionOld;
  }
  update([&](Snapshot& s) {
    s.Phase = phase;
    s.SettingsReady = settingsReady;
    // In the other phases an Error already in the snapshot stays.
    if (phase == kPhaseReady) s.Error.reset();
  });
  if (phase == kPhaseReady) scheduleRestingLook();
}

bool App::protocolTooOld(const manifest::Manifest& m) const {
  auto text =
      ReadRegularFile(std::filesystem::path(installDir_) / "version.json", kMaxVersionFileBytes);
  if (!text) return false;
  std::string_view doc = *text;
  // Drops a UTF-8 byte order mark ahead of the parser.
  if (doc.size() >= 3 && doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
  auto json = ParseJson(doc);
  if (!json || !json->is_object()) return false;
  int64_t proto = 0;
  if (!ReadInt(*json, "proto_ver", proto)) return false;
  // With MinProtoVer 5, 4 is too old and 5 is not; 0 never is.
  return proto != 0 && proto < m.MinProtoVer;
}

}  // namespace tl::app

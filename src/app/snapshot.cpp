/*
 * Turns the launcher's snapshot into the JSON record for the page and into the smaller work state
 * shown outside it, and fills parts of a snapshot from an install state or an error. The functions
 * keep nothing between calls and take no lock: they work only on the arguments they are given.
 * Nested records such as findings, progress and the announcement are converted by the ToJson of
 * their own namespaces.
 */
#include "app/snapshot.hpp"

#include "app/phase.hpp"
#include "base/utf8.hpp"

namespace tl::app {

OrderedJson ToJson(const UIError& e) {
  OrderedJson j;
  j["code"] = e.Code;
  PutNonEmpty(j, "detail", e.Detail);
  PutNonEmpty(j, "args", e.Args);
  return j;
}

OrderedJson ToJson(const Snapshot& s) {
  OrderedJson j;
  j["phase"] = s.Phase;
  // An optional without a value leaves its key out altogether instead of writing null; plain
  // numbers and flags further down are written even when 0 or false.
  if (s.Error) j["error"] = ToJson(*s.Error);
  if (!s.Warning.empty()) j["warnings"] = s.Warning;
  j["install_dir"] = s.InstallDir;
  j["game_dir"] = s.GameDir;
  j["installed_version"] = s.InstalledVersion;
  j["installed_bytes"] = s.InstalledBytes;
  j["available_version"] = s.AvailableVersion;
  j["launcher_version"] = s.LauncherVersion;
  if (!s.Findings.empty()) {
    OrderedJson list = OrderedJson::array();
    for (const auto& f : s.Findings) list.push_back(instdir::ToJson(f));
    j["findings"] = std::move(list);
  }
  j["download_bytes"] = s.DownloadBytes;
  j["total_bytes"] = s.TotalBytes;
  j["held_bytes"] = s.HeldBytes;
  if (s.Progress) j["progress"] = patch::ToJson(*s.Progress);
  if (s.Network) j["network"] = patch::ToJson(*s.Network);
  j["free_bytes"] = s.FreeBytes;
  j["need_bytes"] = s.NeedBytes;
  if (!s.Notes.empty()) j["notes"] = s.Notes;
  if (s.Announcement) j["announcement"] = manifest::ToJson(*s.Announcement);
  j["server"] = s.Server;
  j["guest_allowed"] = s.GuestAllowed;
  j["settings_ready"] = s.SettingsReady;
  j["game_running"] = s.GameRunning;
  j["last_exit_code"] = s.LastExitCode;
  if (!s.LastLogTail.empty()) j["last_log_tail"] = s.LastLogTail;
  j["repaired_files"] = s.RepairedFiles;
  PutNonEmpty(j, "updated_to", s.UpdatedTo);
  j["accounts_online"] = s.AccountsOnline;
  j["download_limit"] = s.DownloadLimit;
  return j;
}

void ShowInstalled(Snapshot& s, const patch::State& st) {
  s.InstalledVersion = st.InstalledVersion;
  // Starts from zero because s may still hold the total of an earlier call. Files of 100 and 50
  // bytes give 150, and a state without files gives 0.
  s.InstalledBytes = 0;
  for (const auto& f : st.Files) s.InstalledBytes += f.Size;
}

// Folds the phases into a few stages. A phase that none of the branches names returns w as it was
// constructed.
shell::Work WorkOf(const Snapshot& s) {
  using Stage = shell::Work::Stage;
  shell::Work w;
  if (s.Phase == kPhaseDownloading || s.Phase == kPhaseInstalling) {
    w.At = Stage::Running;
    // A run has no record until its first progress arrives; until then the byte counts keep their
    // defaults.
    if (s.Progress) {
      w.DoneBytes = s.Progress->DoneBytes;
      w.TotalBytes = s.Progress->TotalBytes;
    }
  } else if (s.Phase == kPhaseUpdate) {
    w.At = Stage::Pending;
  } else if (s.Phase == kPhaseReady || s.Phase == kPhaseMaintenance ||
             s.Phase == kPhaseVersionOld) {
    // A run that ends in maintenance or below the server's version has ended all the same.
    w.At = Stage::Finished;
  } else if (s.Phase == kPhaseFailed || s.Phase == kPhaseNoSpace) {
    // A full disk stops a run as surely as a failed download does.
    w.At = Stage::Failed;
  }
  return w;
}

UIError ErrorOf(std::string code, const tl::Error& err) {
  // Error texts carry paths and servers' words, neither of which need be UTF-8.
  return UIError{.Code = std::move(code), .Detail = SanitizeUtf8(err.message())};
}

}  // namespace tl::app

// The record the page is shown, and its JSON contract: keys in this order, the marked ones left
// out when empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "instdir/instdir.hpp"
#include "manifest/manifest.hpp"
#include "patch/progress.hpp"
#include "patch/state.hpp"
#include "shell/shell.hpp"

namespace tl::app {

// What the launcher is doing; a key of the page's catalogue.
using Phase = std::string;

struct UIError {
  std::string Code;                          // "err.<name>"
  std::string Detail;                        // left out when empty
  OrderedJson Args = OrderedJson::object();  // left out when empty
};

struct Snapshot {
  app::Phase Phase;
  std::optional<app::UIError> Error;
  std::vector<std::string> Warning;
  std::string InstallDir;
  std::string GameDir;
  std::string InstalledVersion;
  // What the installed version's files take on disk, as the install state records them.
  int64_t InstalledBytes = 0;
  std::string AvailableVersion;
  std::string LauncherVersion;
  std::vector<instdir::Finding> Findings;
  int64_t DownloadBytes = 0;
  int64_t TotalBytes = 0;
  // Of DownloadBytes, what part files already hold from an earlier, stopped sync: the next one
  // resumes instead of fetching it.
  int64_t HeldBytes = 0;
  std::optional<patch::Progress> Progress;
  // While files are built from local copies: the bytes still to come over the network and the
  // ones reused; none otherwise.
  std::optional<patch::NetworkBytes> Network;
  int64_t FreeBytes = 0;
  int64_t NeedBytes = 0;
  manifest::TextMap Notes;
  std::optional<manifest::Announcement> Announcement;
  std::string Server;
  bool GuestAllowed = false;
  bool SettingsReady = false;
  bool GameRunning = false;
  int64_t LastExitCode = 0;  // an unsigned 32-bit exit status, or -1 without one
  std::vector<std::string> LastLogTail;
  int64_t RepairedFiles = 0;
  // The version an update of the game just installed, until the player does something else: the
  // page says so once.
  std::string UpdatedTo;
  bool AccountsOnline = false;
  // The download speed limit in bytes per second; 0: none.
  int64_t DownloadLimit = 0;
};

OrderedJson ToJson(const UIError& e);
OrderedJson ToJson(const Snapshot& s);

// The installed version and its size, from the install state: no file is looked at.
void ShowInstalled(Snapshot& s, const patch::State& st);

// What the window shows of the snapshot outside the page (its taskbar button).
shell::Work WorkOf(const Snapshot& s);

// The UIError of a failed step: its code and the error's text.
UIError ErrorOf(std::string code, const tl::Error& err);

}  // namespace tl::app

// Runs the real launcher as a child process in a fresh install folder: a copy of the executable
// in a temporary folder, since the launcher always works in the folder that holds it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/testsupport.hpp"

namespace tl::test {

struct Exit {
  int code = -1;
  std::string out;
  std::string err;
};

class LauncherFolder {
 public:
  LauncherFolder();
  const std::filesystem::path& dir() const { return tmp_.path(); }
  std::filesystem::path exe() const { return dir() / "TamberlynPatcher"; }
  std::filesystem::path operator/(std::string_view rel) const { return dir() / rel; }
  std::string Log() const;

  // Runs the launcher to its end. env entries are set ("NAME=value") or, written "-NAME",
  // removed; DISPLAY, WAYLAND_DISPLAY, TAMBERLYN_SHELL and TAMBERLYN_MANIFEST_URL start removed.
  Exit Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const;

  // Starts the launcher in the background; Wait collects it.
  struct Started {
    std::filesystem::path out, err, rc, pid;
  };
  Started Start(const std::string& tag, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) const;
  // Waits for the started launcher to end (at most timeout) and answers how it ended; code -1
  // when it did not end in time.
  static Exit Wait(const Started& s, std::chrono::milliseconds timeout);
  static void Signal(const Started& s, const std::string& signal);

 private:
  std::string Command(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::filesystem::path& out, const std::filesystem::path& err) const;
  TempDir tmp_;
  TempDir io_;  // the started launchers' outputs, kept out of the install folder
};

// The page address that a started launcher's browser shell printed; empty when none came in time.
std::string ShellAddress(const LauncherFolder::Started& s,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The page's side of a started launcher's browser shell: calls to the controller by name, as the
// page's buttons make them.
class ShellPage {
 public:
  explicit ShellPage(const LauncherFolder::Started& s);
  // False when the shell printed no address.
  bool ok() const { return port_ != 0; }
  // The call's result, or {"error": text} when the controller refused it or did not answer.
  Json Call(const std::string& method, const Json& args = Json::array()) const;
  Json Snapshot() const { return Call("GetSnapshot"); }

 private:
  int port_ = 0;
  std::string base_;  // "/<token>/"
};

}  // namespace tl::test

// Runs the real launcher as a child process in a fresh install folder: a copy of the executable
// in a temporary folder, since the launcher always works in the folder that holds it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

}  // namespace tl::test

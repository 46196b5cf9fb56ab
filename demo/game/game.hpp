// The demo game: a small program of ours that plays the game's part for the launcher. It is
// started in its game folder with "--log-file PATH" and, when a server is known,
// TAMBERLYN_SERVER; it shows that address and its settings, writes its log, ends with 0 when
// closed and with 1 when its crash control is used.
//
// Besides its window (or, without a display, a run of TAMBERLYN_DEMO_SECONDS seconds, 15 by
// default, 0 for no limit), it is steered through files, so that scripts can drive it:
//   quit.request / crash.request   in the control folder: close / crash (the file is removed)
//   TAMBERLYN_DEMO_CONTROL         the control folder (default: the game folder); when set, the
//                                  game also writes demo-game.json there once it runs
//   TAMBERLYN_DEMO_CRASH=1         crash right after starting
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tl::demo {

namespace fs = std::filesystem;

inline constexpr int kCrashExitCode = 1;

// What the game shows: read once at start from its folder and its environment.
struct GameInfo {
  std::string version;  // "version" of the install folder's version.json, or "unknown"
  std::string server;   // TAMBERLYN_SERVER; empty when the launcher passed none
  // Every setting of the shipped schema with its current value as text, in schema order.
  std::vector<std::pair<std::string, std::string>> settings;
  std::string settingsProblem;  // why the settings could not be read, or empty
};

GameInfo Gather(const fs::path& gameDir);

// The game's log: the file after "--log-file" (emptied at start), else standard error. Every
// line is flushed as it is written, so that a crash loses nothing. One thread writes it.
class GameLog {
 public:
  explicit GameLog(const std::string& path);
  ~GameLog();
  GameLog(const GameLog&) = delete;
  GameLog& operator=(const GameLog&) = delete;

  template <class... Args>
  void Line(fmt::format_string<Args...> f, Args&&... args) {
    write(fmt::format(f, std::forward<Args>(args)...));
  }
  const std::string& path() const { return path_; }

 private:
  void write(const std::string& line);
  std::string path_;
  std::FILE* file_ = nullptr;
};

enum class Request { kNone, kQuit, kCrash };

// The request files in the control folder. One thread polls it.
class Control {
 public:
  explicit Control(const fs::path& gameDir);
  // The oldest pending request, its file removed; kNone when there is none.
  Request Poll();
  // Writes demo-game.json when the control folder was given explicitly.
  void Report(const GameInfo& info, const GameLog& log, bool window) const;
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  bool explicit_ = false;
};

// Writes the crash's last lines to the log and ends the process with kCrashExitCode.
[[noreturn]] void Crash(GameLog& log, const std::string& why);

// Whether a window can be shown; the toolkit takes its own arguments out of argv.
bool OpenDisplay(int& argc, char**& argv);

// Both answer the exit code of a clean end.
int RunWindow(const GameInfo& info, GameLog& log, Control& control);
int RunHeadless(GameLog& log, Control& control, std::chrono::seconds limit);

}  // namespace tl::demo

// The demo game's entry: its options, its start-up lines and the choice between its window and a
// run without one.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <string>
#include <string_view>
#include <thread>

#include "game.hpp"
#include "platform/env.hpp"

namespace {

using namespace tl::demo;
namespace fs = std::filesystem;

// Set by the signal handler and read by the loop in RunHeadless, hence atomic.
std::atomic<bool> gStopRequested = false;

// Only raises the flag: formatting and writing a log line are not allowed inside a signal handler,
// so the loop does that later.
void onStopSignal(int) {
  gStopRequested = true;
}

struct Options {
  std::string logFile;
  bool headless = false;
};

// Unknown arguments are ignored, as an engine ignores options meant for someone else.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The path is consumed together with its option, so a path spelled "--headless" is not taken
    // for one. A last "--log-file" with nothing after it is ignored.
    if (a == "--log-file" && i + 1 < argc) {
      o.logFile = argv[++i];
    } else if (a == "--headless") {
      o.headless = true;
    }
  }
  return o;
}

std::chrono::seconds headlessLimit() {
  const std::string text = tl::platform::GetEnv("TAMBERLYN_DEMO_SECONDS");
  int seconds = 15;
  const char* end = text.data() + text.size();
  // The whole text must be a number. Unset gives an empty text and an error, and "20s" stops at
  // the "s", so both end as 15.
  if (auto [p, ec] = std::from_chars(text.data(), end, seconds); ec != std::errc() || p != end) {
    seconds = 15;
  }
  // Negative values become 0, which RunHeadless takes as no limit: "-5" plays until asked to stop.
  return std::chrono::seconds(std::max(0, seconds));
}

}  // namespace

namespace tl::demo {

// Each pass looks at the signal flag, then the request files, then the time limit, and sleeps 100
// ms, so a stop is noticed after about that long. A clean end returns 0; a crash request leaves
// through Crash and does not return.
int RunHeadless(GameLog& log, Control& control, std::chrono::seconds limit) {
  std::signal(SIGTERM, onStopSignal);
  std::signal(SIGINT, onStopSignal);
  if (limit.count() > 0) {
    log.Line("no display: playing without a window for {} s", limit.count());
  } else {
    log.Line("no display: playing without a window until asked to stop");
  }
  // The steady clock keeps the limit right when the system time is changed during the run.
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (gStopRequested) {
      log.Line("asked to stop by a signal");
      return 0;
    }
    switch (control.Poll()) {
      case Request::kQuit:
        log.Line("asked to close through {}", (control.dir() / "quit.request").string());
        return 0;
      case Request::kCrash:
        // Crash is declared noreturn, so this case needs no break.
        Crash(log, "crash requested through " + (control.dir() / "crash.request").string());
      case Request::kNone:
        break;
    }
    if (limit.count() > 0 && std::chrono::steady_clock::now() - started >= limit) {
      log.Line("played for {} s", limit.count());
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tl::demo

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  GameLog log(options.logFile);
  // The launcher starts the game in its own folder, so the working directory is where the schema
  // and the settings are looked up.
  const fs::path gameDir = fs::current_path();
  const GameInfo info = Gather(gameDir);

  log.Line("Tamberlyn {} (demo game) starting in {}", info.version, gameDir.string());
  log.Line("server: {}", info.server.empty() ? "(none given)" : info.server);
  if (!info.settingsProblem.empty()) log.Line("settings: {}", info.settingsProblem);
  for (const auto& [key, value] : info.settings) log.Line("setting {} = {}", key, value);

  Control control(gameDir);
  if (tl::platform::GetEnv("TAMBERLYN_DEMO_CRASH") == "1") {
    // Reported before crashing, so that a script watching the control folder still gets the pid
    // and version; no window has been opened yet, hence false.
    control.Report(info, log, false);
    Crash(log, "crash requested through TAMBERLYN_DEMO_CRASH");
  }

  // With --headless the display is not even tried, so the toolkit stays uninitialised.
  const bool window = !options.headless && OpenDisplay(argc, argv);
  // Must come before the run, which blocks until the game ends, and after OpenDisplay, whose
  // answer it records.
  control.Report(info, log, window);
  const int code =
      window ? RunWindow(info, log, control) : RunHeadless(log, control, headlessLimit());
  // Reached only after a clean end, since a crash exits inside the run.
  log.Line("closed cleanly");
  return code;
}

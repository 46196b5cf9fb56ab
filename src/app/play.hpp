// The texts the play command derives from clocks: the game log's file name and the run time in
// the log line.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace tl::app {

// "game-YYYYMMDD-HHMM.log" for a start at the given local time; two starts within the same minute
// share the name.
std::string GameLogName(const std::tm& local);

// A run time rounded to whole seconds as "1h2m3s", "1m15s" or "45s": once a larger unit is written
// the smaller ones follow, also when zero ("1h0m5s").
std::string CompactDuration(std::chrono::steady_clock::duration d);

}  // namespace tl::app

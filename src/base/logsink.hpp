// The one shape of a log line writer: the process entry hands the log's writer to the namespaces
// that log (patch, settings) through their SetLogger; until then their lines are discarded.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string_view>
#include <utility>

namespace tl {

// Receives one formatted message (no time stamp, no newline). Must be safe from any thread.
using LogSink = std::function<void(std::string_view message)>;

// A namespace's sink slot. Set once at start-up before background work begins; reads after that
// need no lock.
class LogSlot {
 public:
  void Set(LogSink sink) { sink_ = std::move(sink); }
  template <class... Args>
  void Printf(fmt::format_string<Args...> f, Args&&... args) const {
    if (sink_) sink_(fmt::format(f, std::forward<Args>(args)...));
  }

 private:
  LogSink sink_;
};

}  // namespace tl

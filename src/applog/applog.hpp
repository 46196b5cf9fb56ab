// The launcher's one log: "patcher.log" in the logs folder, each line stamped with the local time
// to the millisecond, copied to a mirror, written with one unbuffered write per line, rotated
// above 2 MiB into five older generations. Every call is safe on an absent log (nullptr).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/logsink.hpp"
#include "platform/file.hpp"

namespace tl::applog {

// Receives a copy of every line; its failures are ignored.
using Writer = std::function<void(std::string_view line)>;

// The process's standard output as a mirror.
Writer StdoutMirror();

// A file grows to at most this many bytes, unless one line alone is longer.
inline constexpr int64_t kMaxSize = 2 * 1024 * 1024;
// Older generations kept: patcher.1.log (newest) to patcher.5.log (oldest).
inline constexpr int kGenerations = 5;

// Any thread may call every member at any time. mu_ guards file_, size_ and torn_ and serialises
// the mirror writes; it is the innermost lock of the launcher: nothing but the file system and the
// mirror is called while it is held.
class Logger {
 public:
  // Writes one line: the local time, a space, the formatted message and a line feed.
  template <class... Args>
  void Printf(fmt::format_string<Args...> f, Args&&... args) {
    Line(fmt::format(f, std::forward<Args>(args)...));
  }

  // Writes one line holding message as it is (it may contain line feeds of its own).
  void Line(std::string_view message);

  // Closes the file; later lines reach the mirror only. Safe when already closed.
  void Close();

  const std::filesystem::path& Path() const { return path_; }

  Logger(std::filesystem::path path, Writer mirror)
      : path_(std::move(path)), mirror_(std::move(mirror)) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  friend Result<std::unique_ptr<Logger>> Open(const std::filesystem::path&, Writer);
  [[nodiscard]] Status reopen();  // mu_ held, or before the Logger is shared
  void rotate();                  // mu_ held

  std::mutex mu_;
  const std::filesystem::path path_;
  platform::File file_;  // closed: after Close, or when reopening after a rotation failed
  int64_t size_ = 0;
  bool torn_ = false;    // the file ends with part of a line: the disk had no room for the rest
  const Writer mirror_;  // may be empty
};

// Creates folder (and missing parents) and opens "patcher.log" in it for appending; no Logger is
// made when either fails.
[[nodiscard]] Result<std::unique_ptr<Logger>> Open(const std::filesystem::path& folder,
                                                   Writer mirror);

// The calls of the process entry and the controller, which may hold no log at all.
template <class... Args>
void Printf(Logger* log, fmt::format_string<Args...> f, Args&&... args) {
  if (log != nullptr) log->Printf(f, std::forward<Args>(args)...);
}
inline void Close(Logger* log) {
  if (log != nullptr) log->Close();
}
inline std::filesystem::path Path(const Logger* log) {
  return log != nullptr ? log->Path() : std::filesystem::path();
}

// The log's line writer as a sink for the SetLogger of other namespaces; a sink of an absent log
// discards lines. The Logger must outlive the sink.
LogSink Sink(Logger* log);

// "2024-05-01 13:07:09.123" in local time.
std::string formatTime(std::chrono::system_clock::time_point t);

}  // namespace tl::applog

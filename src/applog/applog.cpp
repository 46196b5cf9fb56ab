#include "applog/applog.hpp"

#include "base/utf8.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/fsops.hpp"

namespace tl::applog {
namespace {

constexpr std::string_view kStem = "patcher";
constexpr std::string_view kFileName = "patcher.log";

std::filesystem::path generation(const std::filesystem::path& current, int n) {
  return current.parent_path() / fmt::format("{}.{}.log", kStem, n);
}

}  // namespace

Writer StdoutMirror() {
  return [](std::string_view line) { platform::WriteStdout(line); };
}

std::string formatTime(std::chrono::system_clock::time_point t) {
  const platform::LocalTime lt = platform::ToLocalTime(t);
  const std::tm& f = lt.Fields;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", f.tm_year + 1900, f.tm_mon + 1,
                     f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, lt.Milliseconds);
}

Result<std::unique_ptr<Logger>> Open(const std::filesystem::path& folder, Writer mirror) {
  // A linked log folder is replaced by a real one inside its parent (the install folder): the
  // log is written, rotated and pruned there, and must not land anywhere else.
  auto made = folder.has_parent_path() ? EnsureRealDirs(folder.parent_path(), folder)
                                       : platform::MakeDirs(folder);
  if (!made) return Fail(made.error());
  auto log = std::make_unique<Logger>(folder / kFileName, std::move(mirror));
  if (auto opened = log->reopen(); !opened) return Fail(opened.error());
  return log;
}

Status Logger::reopen() {
  auto f = platform::File::OpenAppend(path_);
  if (!f) return Fail(f.error());
  auto size = f->Size();
  if (!size) return Fail(size.error());  // f closes on the way out
  file_ = std::move(*f);
  size_ = *size;
  torn_ = false;
  return {};
}

void Logger::rotate() {
  file_.Close();
  std::error_code ignored;
  std::filesystem::remove(generation(path_, kGenerations), ignored);
  for (int n = kGenerations - 1; n >= 1; --n) {
    std::filesystem::rename(generation(path_, n), generation(path_, n + 1), ignored);
  }
  std::filesystem::rename(path_, generation(path_, 1), ignored);
  // A failed reopen leaves file_ closed: lines reach only the mirror from then on.
  static_cast<void>(reopen());
}

void Logger::Line(std::string_view message) {
  std::string line = formatTime(std::chrono::system_clock::now());
  line.reserve(line.size() + message.size() + 2);
  line.push_back(' ');
  // The file is UTF-8: a stray byte of outside text in a message becomes U+FFFD.
  if (IsValidUtf8(message)) {
    line.append(message);
  } else {
    line.append(SanitizeUtf8(message));
  }
  line.push_back('\n');

  std::lock_guard lock(mu_);
  if (mirror_) mirror_(line);
  if (!file_.IsOpen()) return;
  if (size_ + static_cast<int64_t>(line.size()) > kMaxSize) {
    rotate();
    if (!file_.IsOpen()) return;
  }
  // A line that follows a torn one starts on a line of its own.
  if (torn_) line.insert(line.begin(), '\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    auto n = file_.Write(rest);
    if (!n || *n == 0) break;
    size_ += static_cast<int64_t>(*n);
    rest.remove_prefix(*n);
  }
  // On a full disk lines are lost, never the launcher: a failed write leaves the file as it was
  // or, when part of the line fitted, ends it with that part.
  if (rest.size() < line.size()) torn_ = !rest.empty();
}

void Logger::Close() {
  std::lock_guard lock(mu_);
  file_.Close();
}

LogSink Sink(Logger* log) {
  return [log](std::string_view message) {
    if (log != nullptr) log->Line(message);
  };
}

}  // namespace tl::applog

/*
 * Renames and deletes files with patience: an attempt refused as held is repeated after growing
 * pauses until it succeeds, fails for another reason or the schedule runs out. Each attempt first
 * passes through the read-only handling, so a refusal that clearing the attribute cures never
 * reaches the pauses. The schedule is shared by all threads behind a mutex, and each waiting
 * operation works from its own copy.
 */
#include "platform/held_file.hpp"

#include <mutex>
#include <thread>

#include "base/utf8.hpp"
#include "platform/durable.hpp"
#include "platform/fsops.hpp"
#include "platform/links.hpp"

namespace tl {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstPause{50};
constexpr milliseconds kLongestPause{4000};
constexpr milliseconds kPatience{15000};

struct schedule {
  std::mutex mu;
  HeldFileRetry retry = DefaultHeldFileRetry();
};

schedule& current() {
  static schedule s;
  return s;
}

std::string inMs(milliseconds d) {
  return fmt::format("{} ms", d.count());
}

// Runs op again at once when it was denied access and clearing the read-only attribute of
// path lets it through: a read-only file refuses being deleted or replaced, but it is no file
// held by another program, and deserves no pause.
Status clearingReadOnly(const std::filesystem::path& path, const std::function<Status()>& op) {
  auto st = op();
  // Only a denial can come from the read-only attribute; a sharing violation goes straight back to
  // the pauses.
  if (st || !Is(st.error(), platform::ErrAccessDenied)) return st;
  auto kind = platform::EntryKindOf(path);
  if (!kind || *kind == platform::EntryKind::Link || *kind == platform::EntryKind::Missing) {
    return st;
  }
  // When clearing fails, the original denial is returned, which still counts as held and so keeps
  // the retries going. Success may also mean there was nothing to clear; op then simply runs a
  // second time.
  if (!platform::ClearReadOnly(path)) return st;
  return op();
}

}  // namespace

bool platform::MayBeHeld(const Error& err) {
  return Is(err, ErrInUse) || Is(err, ErrAccessDenied);
}

HeldFileRetry DefaultHeldFileRetry() {
  HeldFileRetry r;
  milliseconds total{0};
  // Yields 50, 100, 200, 400, 800, 1600, 3200, 4000, 4000 and 650 ms: the last step is cut to what
  // remains of the 15 s.
  for (milliseconds next = kFirstPause; total < kPatience;
       next = std::min(next * 2, kLongestPause)) {
    const milliseconds pause = std::min(next, kPatience - total);
    r.Pauses.push_back(pause);
    total += pause;
  }
  return r;
}

void SetHeldFileRetryForTesting(HeldFileRetry retry) {
  auto& s = current();
  std::lock_guard lock(s.mu);
  s.retry = std::move(retry);
}

Status RetryWhileHeld(const std::filesystem::path& file, const std::function<Status()>& op,
                      const LogSink& log) {
  auto st = op();
  if (st || !platform::MayBeHeld(st.error())) return st;
  // Only a refusal costs the copy: the schedule is read once per file that is held.
  HeldFileRetry retry;
  {
    auto& s = current();
    std::lock_guard lock(s.mu);
    // Copied so that the lock is not held through the pauses.
    retry = s.retry;
  }
  const std::string name = PathToUtf8(file);
  milliseconds waited{0};
  for (const milliseconds pause : retry.Pauses) {
    if (log) {
      log(fmt::format("{} is in use by another program; trying again in {} ({})", name, inMs(pause),
                      st.error()));
    }
    if (retry.Sleep) {
      retry.Sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
    waited += pause;
    st = op();
    if (st) {
      if (log) log(fmt::format("{} came free after {}", name, inMs(waited)));
      return st;
    }
    // A different error, such as a missing file, will not pass with time and ends the waiting.
    if (!platform::MayBeHeld(st.error())) return st;
  }
  if (log) log(fmt::format("{} was still in use after {}; giving up", name, inMs(waited)));
  return st;
}

Status RenameRetrying(const std::filesystem::path& from, const std::filesystem::path& to,
                      const LogSink& log) {
  // The log names from, but the attribute is cleared at to, the file being replaced.
  return RetryWhileHeld(
      from, [&] { return clearingReadOnly(to, [&] { return platform::Rename(from, to); }); }, log);
}

Status RemoveRetrying(const std::filesystem::path& path, const LogSink& log) {
  return RetryWhileHeld(
      path, [&] { return clearingReadOnly(path, [&] { return platform::RemoveNoFollow(path); }); },
      log);
}

}  // namespace tl

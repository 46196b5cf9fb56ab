// Waiting out a file that another program holds. On Windows an antivirus scanner, a search
// indexer, a backup tool or the game itself often has a file open for a moment in a way that
// forbids renaming or deleting it; giving up at the first refusal would fail an update that a
// few seconds' patience completes. Every rename and delete of the install tree and of the tool
// folder's trees goes through here, so the schedule and its log lines live in one place.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/error.hpp"
#include "base/logsink.hpp"

namespace tl {

// The pauses between the attempts at one operation on a held file, and how a pause is taken.
struct HeldFileRetry {
  std::vector<std::chrono::milliseconds> Pauses;
  std::function<void(std::chrono::milliseconds)> Sleep;  // empty: the calling thread sleeps
};

// Pauses growing from 50 ms, each twice the one before and at most 4 s, 15 s in all.
HeldFileRetry DefaultHeldFileRetry();

// Test seam: the schedule every later RetryWhileHeld follows; DefaultHeldFileRetry() restores
// the launcher's own. Safe beside running retries, which keep the schedule they started with.
void SetHeldFileRetryForTesting(HeldFileRetry retry);

// Runs op; while it fails with an error that says another program may hold the file
// (platform::MayBeHeld), pauses for the schedule's next step and runs it again. Answers op's
// last outcome, its error unchanged once the schedule is spent. log, when set, gets a line
// naming file before each pause, and one when file came free or was given up on. Blocks the
// calling thread for the pauses; may be called from any thread.
[[nodiscard]] Status RetryWhileHeld(const std::filesystem::path& file,
                                    const std::function<Status()>& op, const LogSink& log = {});

// platform::Rename (durable.hpp) through RetryWhileHeld, from named in the log. When access is
// denied, a read-only file at to (which refuses being replaced) has that attribute cleared
// before the next attempt.
[[nodiscard]] Status RenameRetrying(const std::filesystem::path& from,
                                    const std::filesystem::path& to, const LogSink& log = {});

// platform::RemoveNoFollow (links.hpp) through RetryWhileHeld. When access is denied, the
// read-only attribute of what stands at path (which refuses deletion) is cleared before the
// next attempt. A missing entry fails at once, wrapping platform::ErrNotExist.
[[nodiscard]] Status RemoveRetrying(const std::filesystem::path& path, const LogSink& log = {});

}  // namespace tl

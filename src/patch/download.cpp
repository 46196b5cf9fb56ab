// The download engine: a feeder hands the plan's files, smallest first, to up to Concurrency
// workers; each fetches its file into a part file named by content, resuming what an earlier run
// left, hashing while it writes, retrying failed attempts after growing pauses.
#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/cancel.hpp"
#include "base/crypto.hpp"
#include "base/fileio.hpp"
#include "patch/sync.hpp"
#include "platform/stdio_file.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

namespace {

// Carries indices from the feeder to whichever worker asks next, in the feeder's order. A few
// are queued ahead (twice the workers at most) so that a worker finishing a small file finds the
// next one waiting; a strict hand-over from thread to thread costs several sleeps and wake-ups
// per file, which at thousands of small files weighs as much as the transfers. Feeder and
// workers call it; mu_ guards every field.
class workQueue {
 public:
  explicit workQueue(size_t workers) : cap_(2 * std::max<size_t>(1, workers)) {}

  // Feeder: queues the value; false when the token was cancelled while the queue was full.
  bool put(size_t value, std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (q_.size() >= cap_ && !space_.wait(lock, stop, [&] { return q_.size() <= cap_ / 2; })) {
      return false;
    }
    q_.push_back(value);
    ready_.notify_one();
    return true;
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    ready_.notify_all();
  }

  // Workers: the next value, or none once the feeder has closed the queue and it is empty.
  std::optional<size_t> take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    const size_t value = q_.front();
    q_.pop_front();
    if (q_.size() == cap_ / 2) space_.notify_one();
    return value;
  }

 private:
  const size_t cap_;
  std::mutex mu_;
  std::condition_variable ready_;      // workers wait here for a value
  std::condition_variable_any space_;  // the feeder waits here while the queue is full
  std::deque<size_t> q_;
  bool closed_ = false;
};

// One content to fetch: the first download item with that hash. Later items with the same hash
// (two paths, one content) are installed from the same part file; their bytes count as held
// once it is verified.
struct job {
  size_t index = 0;
  int64_t sharedBytes = 0;
};

// A part file opened for writing, closed on every way out.
class partWriter {
 public:
  partWriter() = default;
  partWriter(const partWriter&) = delete;
  partWriter& operator=(const partWriter&) = delete;
  ~partWriter() {
    if (f_) std::fclose(f_);
  }

  [[nodiscard]] Status open(const fs::path& path, bool append) {
    path_ = path;
    f_ = platform::OpenStdio(path, append ? "ab" : "wb");
    if (!f_) return Fail(SysErrorOf("open", path, errno));
    // Pieces arrive in up to 256 KiB; a second buffer would only add a copy.
    std::setvbuf(f_, nullptr, _IONBF, 0);
    return {};
  }
  bool isOpen() const { return f_ != nullptr; }

  [[nodiscard]] Status write(const char* data, size_t n) {
    if (std::fwrite(data, 1, n, f_) != n) {
      const int err = errno;
      std::fclose(f_);
      f_ = nullptr;
      return Fail(SysErrorOf("write", path_, err));
    }
    return {};
  }

  [[nodiscard]] Status close() {
    if (!f_) return {};
    const int rc = std::fclose(f_);
    f_ = nullptr;
    if (rc != 0) return Fail(SysErrorOf("close", path_, errno));
    return {};
  }

 private:
  fs::path path_;
  std::FILE* f_ = nullptr;
};

// Deletes a part file that is being given up and takes its length off the held count.
void discardPart(const fs::path& part, progressTracker& tracker) {
  if (auto st = statFile(part)) tracker.add(-st->Size);
  std::error_code ignored;
  fs::remove(part, ignored);
}

}  // namespace

Status Syncer::download(std::stop_token stop, const Plan& plan) {
  std::vector<job> jobs;
  std::unordered_map<std::string_view, size_t> byHash;
  for (size_t i = 0; i < plan.Download.size(); ++i) {
    const auto& f = plan.Download[i].File;
    if (auto it = byHash.find(f.SHA256); it != byHash.end()) {
      jobs[it->second].sharedBytes += f.Size;
      continue;
    }
    byHash.emplace(f.SHA256, jobs.size());
    jobs.push_back({i, 0});
  }

  progressTracker tracker(plan.DownloadBytes);
  for (const auto& j : jobs) {
    if (auto st = statFile(partPath(plan.Download[j.index].File.SHA256))) tracker.add(st->Size);
  }

  // The child token stops the feeder and every transfer when one file fails for good; the
  // caller's cancellation reaches it through the link.
  std::stop_source child;
  std::stop_callback link(stop, [&child] { child.request_stop(); });
  const std::stop_token token = child.get_token();

  const size_t count = plan.Download.size();
  const size_t workers =
      std::max<size_t>(1, std::min<size_t>(jobs.size(), std::max(1, Concurrency)));
  workQueue queue(workers);
  std::mutex errMu;
  std::vector<Error> errors;  // guarded by errMu; the first entry is the first failure

  std::thread feeder([&] {
    for (size_t k = 0; k < jobs.size() && !token.stop_requested(); ++k) {
      if (!queue.put(k, token)) break;
    }
    queue.close();
  });
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      while (auto k = queue.take()) {
        const job& j = jobs[*k];
        if (auto st = fetch(token, plan.Download[j.index], j.index, count, tracker); !st) {
          {
            std::lock_guard lock(errMu);
            errors.push_back(st.error());
          }
          child.request_stop();
          return;
        }
        if (j.sharedBytes > 0) tracker.add(j.sharedBytes);
      }
    });
  }
  for (auto& t : pool) t.join();
  feeder.join();
  const bool cancelled = child.stop_requested();
  child.request_stop();

  if (!errors.empty()) return Fail(errors.front());
  if (cancelled) return Fail(ErrCancelled);
  return {};
}

Status Syncer::fetch(std::stop_token stop, const Item& item, size_t index, size_t count,
                     progressTracker& tracker) {
  const int attempts = std::max(1, MaxAttempts);
  for (int i = 0;;) {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    auto st = fetchOnce(stop, item, index, count, i, tracker);
    if (st) return {};
    const Error err = st.error();
    if (Is(err, ErrCancelled) || Is(err, ErrRequestCancelled)) return Fail(ErrCancelled);
    if (As<HashMismatchError>(err) != nullptr) discardPart(partPath(item.File.SHA256), tracker);
    ++i;
    if (i >= attempts) return Fail(Wrapf(err, "{}: {}", item.File.Path, err));
    if (!SleepFor(std::chrono::seconds(i), stop)) return Fail(ErrCancelled);
  }
}

Status Syncer::fetchOnce(std::stop_token stop, const Item& item, size_t index, size_t count,
                         int attempt, progressTracker& tracker) {
  const manifest::File& f = item.File;
  const fs::path part = partPath(f.SHA256);
  Sha256 digest;

  if (f.Size == 0) {
    // An empty file is its own complete part file; there is nothing to ask the server for.
    partWriter out;
    if (auto st = out.open(part, false); !st) return st;
    if (auto st = out.close(); !st) return st;
    return finishPart(item, digest.HexDigest());
  }

  int64_t held = 0;
  if (auto st = statFile(part)) {
    if (st->Size > 0 && st->Size <= f.Size) {
      if (auto n = Sha256FeedFile(digest, part)) {
        held = *n;
        if (held != st->Size) tracker.add(held - st->Size);
      } else {
        discardPart(part, tracker);
        digest = Sha256();
      }
    } else {
      discardPart(part, tracker);
    }
  }
  if (held == f.Size) return finishPart(item, digest.HexDigest());

  HttpRequest req{Manifest->BlobURL(f), {}};
  if (held > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", held));

  partWriter out;
  auto onHead = [&](const HttpResponseHead& head) -> Status {
    if (head.status == 200) {
      if (held > 0) {
        // The server ignored the range: start over from byte 0.
        tracker.add(-held);
        digest = Sha256();
        held = 0;
      }
      return out.open(part, false);
    }
    if (head.status == 206) return out.open(part, true);
    return Fail(Errorf("{}: server answered {}", f.Path, head.statusText));
  };
  auto onBody = [&](std::span<const char> piece) -> Status {
    // Bytes beyond the listed size are never written: a faulty or hostile server must not be
    // able to fill the disk.
    const int64_t room = f.Size - held;
    const bool tooLong = static_cast<int64_t>(piece.size()) > room;
    const size_t n = tooLong ? static_cast<size_t>(room) : piece.size();
    if (n > 0) {
      if (auto st = out.write(piece.data(), n); !st) return st;
      digest.Update(std::string_view(piece.data(), n));
      held += static_cast<int64_t>(n);
      const auto s = tracker.add(static_cast<int64_t>(n));
      emit({.Phase = Phase::Downloading,
            .File = f.Path,
            .FileIndex = static_cast<int64_t>(index) + 1,
            .FileCount = static_cast<int64_t>(count),
            .DoneBytes = s.done,
            .TotalBytes = tracker.total(),
            .BytesPerS = s.speed,
            .ETASeconds = s.eta,
            .Retry = attempt});
    }
    if (tooLong) {
      return Fail(Errorf("{}: the server sent more than the file's {} bytes", f.Path, f.Size));
    }
    return {};
  };

  auto res = HTTP->Get(req, stop, onHead, onBody);
  const Status closed = out.close();
  if (!res) {
    if (stop.stop_requested() || Is(res.error(), ErrRequestCancelled)) return Fail(ErrCancelled);
    return Fail(res.error());
  }
  if (!closed) return closed;
  return finishPart(item, digest.HexDigest());
}

Status Syncer::finishPart(const Item& item, std::string_view digest) const {
  const manifest::File& f = item.File;
  const auto st = statFile(partPath(f.SHA256));
  if (!st || st->Size != f.Size) return Fail(NewHashMismatch(f.Path, f.SHA256, "short read"));
  if (digest != f.SHA256) return Fail(NewHashMismatch(f.Path, f.SHA256, std::string(digest)));
  return {};
}

}  // namespace tl::patch

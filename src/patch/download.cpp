// The download engine: a feeder hands the plan's files, smallest first, to up to Concurrency
// workers; each fetches its file into a part file named by content, resuming what an earlier run
// left, hashing while it writes (a large file hashed on a second thread), retrying failed attempts
// after growing pauses.
#include "patch/download.hpp"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/cancel.hpp"
#include "base/crypto.hpp"
#include "base/utf8.hpp"
#include "platform/durable.hpp"
#include "platform/file.hpp"
#include "platform/links.hpp"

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
  bool partAtStart = false;  // the download folder held something under its part file's name
};

// A part file opened for writing, closed on every way out. Never written through a link: the
// download folder lies in the install folder, where anyone may have planted one.
class partWriter {
 public:
  [[nodiscard]] Status open(const fs::path& path, bool append) {
    auto f = platform::File::OpenWrite(path, !append);
    if (!f) return Fail(f.error());
    f_ = std::move(*f);
    return {};
  }

  [[nodiscard]] Status write(const char* data, size_t n) {
    auto st = f_.WriteAll({data, n});
    if (!st) f_.Close();
    return st;
  }

  [[nodiscard]] Status close() {
    f_.Close();
    return {};
  }

  // A complete part file is set on its way to stable storage and closed; the worker makes it
  // durable together with the others it completed (fetcher::flushCompleted).
  void startFlushAndClose() {
    if (f_.IsOpen()) f_.StartFlush();
    f_.Close();
  }

  // Made durable at once, on the worker, while the other workers wait for the network.
  [[nodiscard]] Status flushAndClose() {
    Status st = f_.IsOpen() ? f_.Sync() : Status{};
    f_.Close();
    return st;
  }

 private:
  platform::File f_;
};

// Splits the work on a large file between two cores: the worker receives, gathers what arrives
// into one of kSlots buffers of kSlotBytes and, once a buffer is full, hands it to a thread of its
// own that hashes it while the worker writes the same buffer to the part file. Hashing costs about
// as much as receiving and writing together, so each core does half; a thread that wrote and
// hashed was the one core a single file waited for. A buffer is gathered into again only once its
// write (the worker's own, done before it gathers again) and its hash are both done, which bounds
// the memory to kSlots * kSlotBytes per file and lets a hand-over cost one wake-up per MiB, not one
// per received piece. After a failed write nothing more is written: the worker ends the transfer
// with that failure, and what the part file holds is what the next attempt resumes from. The digest
// belongs to the thread until close returns.
class pieceSink {
 public:
  pieceSink(partWriter& out, Sha256& digest)
      : out_(out), digest_(digest), thread_([this] { drain(); }) {}
  ~pieceSink() { static_cast<void>(close()); }
  pieceSink(const pieceSink&) = delete;
  pieceSink& operator=(const pieceSink&) = delete;

  [[nodiscard]] Status put(std::span<const char> bytes) {
    if (!written_) return written_;
    while (!bytes.empty()) {
      if (gathering_ == nullptr) {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return filled_ < kSlots; });
        // The thread reads only handed-over buffers: this one is the worker's until then.
        gathering_ = &slots_[(next_ + filled_) % kSlots];
        gathering_->clear();
        gathering_->reserve(kSlotBytes);
      }
      const size_t n = std::min(bytes.size(), kSlotBytes - gathering_->size());
      gathering_->insert(gathering_->end(), bytes.begin(), bytes.begin() + n);
      bytes = bytes.subspan(n);
      if (gathering_->size() == kSlotBytes) {
        if (auto st = handOverAndWrite(); !st) return st;
      }
    }
    return {};
  }

  // Writes what is gathered (unless a write failed) and waits until every byte handed over is
  // hashed; the first write failure. Safe to call twice.
  [[nodiscard]] Status close() {
    if (gathering_ != nullptr && !gathering_->empty() && written_) {
      static_cast<void>(handOverAndWrite());
    }
    gathering_ = nullptr;
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return written_;
  }

 private:
  static constexpr size_t kSlots = 3;
  static constexpr size_t kSlotBytes = 1 << 20;

  // The thread only reads a handed-over buffer, so the worker writes it meanwhile.
  Status handOverAndWrite() {
    const std::vector<char>& slot = *gathering_;
    gathering_ = nullptr;
    {
      std::lock_guard lock(mu_);
      ++filled_;
      changed_.notify_all();
    }
    written_ = out_.write(slot.data(), slot.size());
    return written_;
  }

  void drain() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return filled_ > 0 || closing_; });
      if (filled_ == 0) return;
      const std::vector<char>& slot = slots_[next_];
      lock.unlock();
      digest_.Update(std::string_view(slot.data(), slot.size()));
      lock.lock();
      next_ = (next_ + 1) % kSlots;
      --filled_;
      changed_.notify_all();
    }
  }

  partWriter& out_;
  Sha256& digest_;
  std::vector<char>* gathering_ = nullptr;  // the worker's buffer being filled, if any
  Status written_;                          // the worker's: the first failed write
  std::mutex mu_;
  std::condition_variable changed_;  // a buffer was handed over or hashed, or close was asked
  std::array<std::vector<char>, kSlots> slots_;
  size_t next_ = 0;    // the oldest handed-over buffer
  size_t filled_ = 0;  // buffers handed over and not yet hashed, from next_ on
  bool closing_ = false;
  std::thread thread_;  // last: started once every field above is ready
};

// The length of a part file that is a plain file; none for anything else (a planted link is not
// ours to read or count).
std::optional<int64_t> partLength(const fs::path& part) {
  if (platform::EntryKindOf(part).value_or(platform::EntryKind::Missing) !=
      platform::EntryKind::File) {
    return std::nullopt;
  }
  auto st = statFile(part);
  return st ? std::optional<int64_t>(st->Size) : std::nullopt;
}

// The plain files of the download folder and their lengths, by name: one listing instead of a
// look at every planned part file, most of which do not exist yet.
std::unordered_map<std::string, int64_t> partsAtStart(const fs::path& folder,
                                                      std::unordered_set<std::string>& others) {
  std::unordered_map<std::string, int64_t> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kindEc;
    std::string name = PathToUtf8(it->path().filename());
    if (it->symlink_status(kindEc).type() != fs::file_type::regular) {
      others.insert(std::move(name));
      continue;
    }
    std::error_code sizeEc;
    const auto size = it->file_size(sizeEc);
    if (!sizeEc) out.emplace(std::move(name), static_cast<int64_t>(size));
  }
  return out;
}

// Deletes a part file that is being given up and takes its length off the held count.
void discardPart(const fs::path& part, progressTracker& tracker) {
  if (auto n = partLength(part)) tracker.add(-*n);
  static_cast<void>(platform::RemoveNoFollow(part));
}

// Complete part files a worker makes durable together: enough for a journal commit to serve many,
// few enough that their writes are still under way when the next transfers start.
constexpr size_t kFlushGroup = 512;

// Fetches one file at a time for one worker; fetchers of a run share its settings and tracker.
class fetcher {
 public:
  fetcher(const downloadRun& run, HttpClient& http, progressTracker& tracker, size_t count)
      : run_(run),
        http_(http),
        tracker_(tracker),
        count_(count),
        tmpDir_(TmpPath(run.InstallDir)) {}

  // Every attempt at one file, with pauses between them.
  // partAtStart false: the download folder held nothing of this name when the run began, so the
  // first attempt has nothing to resume or clear away.
  [[nodiscard]] Status fetch(std::stop_token stop, const Item& item, size_t index,
                             bool partAtStart);

  // Makes the part files this fetcher completed and has not flushed yet durable; fetch calls it
  // each time kFlushGroup have gathered, the worker once more when it has no more to fetch.
  // Flushed one after another right after their writes, thousands of small files cost a journal
  // commit apiece on a journalling file system, while files set on their way first share one.
  // The swap renames them only after downloadAll returned. A part file left unflushed by a failed
  // or cancelled run is flushed by the next run that finds it complete.
  [[nodiscard]] Status flushCompleted();

 private:
  [[nodiscard]] Status fetchOnce(std::stop_token stop, const Item& item, size_t index, int attempt,
                                 bool lookFirst);
  // length: what this attempt wrote through its own handle, when it wrote the whole file; none
  // to look at the part file.
  [[nodiscard]] Status finishPart(const Item& item, std::string_view digest,
                                  std::optional<int64_t> length) const;
  // The download folder's path is made once per worker rather than once per file.
  fs::path partOf(std::string_view sha256) const { return partIn(tmpDir_, sha256); }
  void emit(Progress p) const {
    if (run_.Report) run_.Report(std::move(p));
  }

  const downloadRun& run_;
  HttpClient& http_;
  progressTracker& tracker_;
  const size_t count_;
  const fs::path tmpDir_;
  // Complete part files set on their way to stable storage, by item (a pointer, not a path: a
  // path per file of a large release would weigh megabytes).
  std::vector<const Item*> unflushed_;
};

}  // namespace

const Error ErrCancelled = Error::Sentinel("cancelled");

std::string HashMismatchError::Message() const {
  return fmt::format("{}: sha256 {}, expected {}", Path, Got, Want);
}

Error NewHashMismatch(std::string path, std::string want, std::string got) {
  HashMismatchError e{std::move(path), std::move(want), std::move(got)};
  std::string text = e.Message();
  return Error::WithPayload(std::move(text), std::move(e));
}

HttpClientOptions DownloadClientOptions() {
  HttpClientOptions o;
  o.TotalTimeout = std::chrono::milliseconds(0);
  o.HeaderTimeout = std::chrono::seconds(30);
  o.IdleConnectionTimeout = std::chrono::seconds(60);
  o.MaxIdleConnections = 4;
  o.StallTimeout = std::chrono::seconds(60);
  o.ReceiveBufferBytes = 256 * 1024;
  return o;
}

fs::path partPath(const fs::path& installDir, std::string_view sha256) {
  return partIn(TmpPath(installDir), sha256);
}

fs::path partIn(const fs::path& downloadDir, std::string_view sha256) {
  return downloadDir / (std::string(sha256) + ".part");
}

Status downloadAll(std::stop_token stop, const downloadRun& run, const Plan& plan) {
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
  {
    std::unordered_set<std::string> others;  // links, folders, ...: cleared by their fetch
    const auto held = partsAtStart(TmpPath(run.InstallDir), others);
    if (!held.empty() || !others.empty()) {
      for (auto& j : jobs) {
        const std::string name = std::string(plan.Download[j.index].File.SHA256) + ".part";
        if (auto it = held.find(name); it != held.end()) {
          tracker.add(it->second);
          j.partAtStart = true;
        } else {
          j.partAtStart = others.contains(name);
        }
      }
    }
  }

  // The child token stops the feeder and every transfer when one file fails for good; the
  // caller's cancellation reaches it through the link.
  std::stop_source child;
  std::stop_callback link(stop, [&child] { child.request_stop(); });
  const std::stop_token token = child.get_token();

  const size_t count = plan.Download.size();
  const size_t workers =
      std::max<size_t>(1, std::min<size_t>(jobs.size(), std::max(1, run.Concurrency)));
  workQueue queue(workers);
  std::mutex errMu;
  std::vector<Error> errors;  // guarded by errMu; the first entry is the first failure

  std::thread feeder([&] {
    for (size_t k = 0; k < jobs.size() && !token.stop_requested(); ++k) {
      if (!queue.put(k, token)) break;
    }
    queue.close();
  });
  // The first failure ends the run: the other workers stop at their next look at the token.
  auto fail = [&](Error err) {
    {
      std::lock_guard lock(errMu);
      errors.push_back(std::move(err));
    }
    child.request_stop();
  };
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      // A client of the worker's own with the run's settings: its connection serves this
      // worker's transfers alone, so no transfer waits for a lock on a connection cache shared
      // with the other workers, a wait that at thousands of small files cost several sleeps and
      // wake-ups per file.
      HttpClient http(run.HTTP->options());
      fetcher one(run, http, tracker, count);
      while (auto k = queue.take()) {
        const job& j = jobs[*k];
        if (auto st = one.fetch(token, plan.Download[j.index], j.index, j.partAtStart); !st) {
          return fail(st.error());
        }
        if (j.sharedBytes > 0) tracker.add(j.sharedBytes);
      }
      if (token.stop_requested()) return;
      if (auto st = one.flushCompleted(); !st) fail(st.error());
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

namespace {

Status fetcher::fetch(std::stop_token stop, const Item& item, size_t index, bool partAtStart) {
  const int attempts = std::max(1, run_.MaxAttempts);
  for (int i = 0;;) {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    // A failed attempt may have left part of the file.
    auto st = fetchOnce(stop, item, index, i, partAtStart || i > 0);
    if (st) return {};
    const Error err = st.error();
    if (Is(err, ErrCancelled) || Is(err, ErrRequestCancelled)) return Fail(ErrCancelled);
    if (As<HashMismatchError>(err) != nullptr) discardPart(partOf(item.File.SHA256), tracker_);
    ++i;
    if (i >= attempts) return Fail(Wrapf(err, "{}: {}", item.File.Path, err));
    if (!run_.RetryPause(std::chrono::seconds(i), stop)) return Fail(ErrCancelled);
  }
}

Status fetcher::fetchOnce(std::stop_token stop, const Item& item, size_t index, int attempt,
                          bool lookFirst) {
  const manifest::File& f = item.File;
  const fs::path part = partOf(f.SHA256);
  Sha256 digest;

  if (f.Size == 0) {
    // An empty file is its own complete part file; there is nothing to ask the server for.
    partWriter out;
    if (auto st = out.open(part, false); !st) return st;
    if (auto st = out.flushAndClose(); !st) return st;
    return finishPart(item, digest.HexDigest(), std::nullopt);
  }

  int64_t held = 0;
  const auto kind = lookFirst ? platform::EntryKindOf(part).value_or(platform::EntryKind::Missing)
                              : platform::EntryKind::Missing;
  if (kind != platform::EntryKind::File && kind != platform::EntryKind::Missing) {
    // Never counted by the tracker: just gone.
    static_cast<void>(platform::RemoveNoFollow(part));
  } else if (auto length = kind == platform::EntryKind::File ? partLength(part) : std::nullopt) {
    if (*length > 0 && *length <= f.Size) {
      if (auto n = Sha256FeedFile(digest, part)) {
        held = *n;
        if (held != *length) tracker_.add(held - *length);
      } else {
        discardPart(part, tracker_);
        digest = Sha256();
      }
    } else {
      discardPart(part, tracker_);
    }
  }
  if (held == f.Size) {
    // Left by an earlier run, which may have ended before making it durable.
    if (auto st = platform::FlushFile(part); !st) return st;
    return finishPart(item, digest.HexDigest(), std::nullopt);
  }

  HttpRequest req{run_.Manifest->BlobURL(f), {}};
  if (held > 0) req.Headers.emplace_back("Range", fmt::format("bytes={}-", held));

  partWriter out;
  std::optional<pieceSink> sink;  // declared after out and digest: it ends before them
  auto onHead = [&](const HttpResponseHead& head) -> Status {
    Status opened;
    if (head.Status == 200) {
      if (held > 0) {
        // The server ignored the range: start over from byte 0.
        tracker_.add(-held);
        digest = Sha256();
        held = 0;
      }
      opened = out.open(part, false);
    } else if (head.Status == 206) {
      opened = out.open(part, true);
    } else {
      return Fail(Errorf("{}: server answered {}", f.Path, head.StatusText));
    }
    if (opened && f.Size - held >= run_.HashThreadFrom) sink.emplace(out, digest);
    return opened;
  };
  auto onBody = [&](std::span<const char> piece) -> Status {
    // Bytes beyond the listed size are never written: a faulty or hostile server must not be
    // able to fill the disk.
    const int64_t room = f.Size - held;
    const bool tooLong = static_cast<int64_t>(piece.size()) > room;
    const size_t n = tooLong ? static_cast<size_t>(room) : piece.size();
    if (n > 0) {
      if (sink) {
        if (auto st = sink->put(piece.first(n)); !st) return st;
      } else {
        if (auto st = out.write(piece.data(), n); !st) return st;
        digest.Update(std::string_view(piece.data(), n));
      }
      held += static_cast<int64_t>(n);
      const auto s = tracker_.add(static_cast<int64_t>(n));
      emit({.Phase = Phase::Downloading,
            .File = f.Path,
            .FileIndex = static_cast<int64_t>(index) + 1,
            .FileCount = static_cast<int64_t>(count_),
            .DoneBytes = s.Done,
            .TotalBytes = tracker_.total(),
            .BytesPerS = s.Speed,
            .ETASeconds = s.Eta,
            .Retry = attempt});
    }
    if (tooLong) {
      return Fail(Errorf("{}: the server sent more than the file's {} bytes", f.Path, f.Size));
    }
    return {};
  };

  auto res = http_.Get(req, stop, onHead, onBody);
  const Status sunk = sink ? sink->close() : Status{};
  const bool whole = res && sunk && held == f.Size;
  if (whole) {
    out.startFlushAndClose();
  } else {
    static_cast<void>(out.close());
  }
  if (!res) {
    if (stop.stop_requested() || Is(res.error(), ErrRequestCancelled)) return Fail(ErrCancelled);
    return Fail(res.error());
  }
  if (!sunk) return sunk;
  // Every byte of the part file went through this attempt's handle: from 0 after a truncating
  // open, or appended to the held bytes that were hashed from the file.
  auto st =
      finishPart(item, digest.HexDigest(), whole ? std::optional<int64_t>(held) : std::nullopt);
  if (st && whole) {
    unflushed_.push_back(&item);
    if (unflushed_.size() >= kFlushGroup) return flushCompleted();
  }
  return st;
}

Status fetcher::flushCompleted() {
  for (const Item* item : unflushed_) {
    if (auto st = platform::FlushFile(partOf(item->File.SHA256)); !st) return st;
  }
  unflushed_.clear();
  return {};
}

Status fetcher::finishPart(const Item& item, std::string_view digest,
                           std::optional<int64_t> length) const {
  const manifest::File& f = item.File;
  if (!length) {
    if (const auto st = statFile(partOf(f.SHA256))) length = st->Size;
  }
  if (length != f.Size) return Fail(NewHashMismatch(f.Path, f.SHA256, "short read"));
  if (digest != f.SHA256) return Fail(NewHashMismatch(f.Path, f.SHA256, std::string(digest)));
  return {};
}

}  // namespace

}  // namespace tl::patch

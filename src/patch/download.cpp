// The download engine. Small files come first: fetched whole into memory by one thread per core,
// up to Concurrency transfers at once in all, and hashed and written by one more thread. Then up
// to Concurrency workers take the other files and the small ones whose first attempt failed,
// smallest first; each fetches its file into a part file named by content, resuming what an
// earlier run left, hashing while it writes (a large file hashed on a second thread), retrying
// failed attempts after growing pauses.
#include "patch/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/cancel.hpp"
#include "base/crypto.hpp"
#include "base/utf8.hpp"
#include "patch/part_writer.hpp"
#include "platform/durable.hpp"
#include "platform/file.hpp"
#include "platform/links.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

namespace {

// One content to fetch: the first download item with that hash. Later items with the same hash
// (two paths, one content) are installed from the same part file; their bytes count as held
// once it is verified.
struct job {
  size_t index = 0;
  int64_t sharedBytes = 0;
  bool partAtStart = false;  // the download folder held something under its part file's name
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

// Bytes beyond the listed size are never kept: a faulty or hostile server must not be able to fill
// the disk or the memory. How many bytes of a piece fit after the held ones; fewer than all
// makes the transfer fail with sentTooMuch.
size_t fitting(const manifest::File& f, int64_t held, size_t piece) {
  const int64_t room = f.Size - held;
  return static_cast<int64_t>(piece) > room ? static_cast<size_t>(std::max<int64_t>(room, 0))
                                            : piece;
}
Error sentTooMuch(const manifest::File& f) {
  return Errorf("{}: the server sent more than the file's {} bytes", f.Path, f.Size);
}
Error answered(const manifest::File& f, const HttpResponseHead& head) {
  return Errorf("{}: server answered {}", f.Path, head.StatusText);
}

// Complete part files a worker makes durable together: enough for a journal commit to serve many,
// few enough that their writes are still under way when the next transfers start, and that the
// handles a worker holds open meanwhile stay far below a process's usual limit of 1,024.
constexpr size_t kFlushGroup = 128;

// Fetches one file at a time for one worker; fetchers of a run share its settings and tracker.
// One without a client (http null) only counts and keeps what the small files' transfers
// received.
class fetcher {
 public:
  fetcher(const downloadRun& run, HttpClient* http, progressTracker& tracker, size_t count)
      : run_(run),
        http_(http),
        tracker_(tracker),
        count_(count),
        tmpDir_(TmpPath(run.InstallDir)) {}

  // Every attempt at one file, with pauses between them.
  // partAtStart false: the download folder held nothing of this name when the run began, so the
  // first attempt has nothing to resume or clear away.
  // failedOnce: the error of a first attempt already made elsewhere (the small files' transfers);
  // this fetch goes on with the second.
  [[nodiscard]] Status fetch(std::stop_token stop, const Item& item, size_t index, bool partAtStart,
                             const std::optional<Error>& failedOnce);

  // Counts n more bytes of a file received on this attempt and reports them.
  void received(const manifest::File& f, size_t index, int64_t n, int attempt) const;

  // A small file received whole in memory: checked against its hash, then written to its part
  // file and made durable with the others this fetcher completed. A mismatch writes nothing.
  [[nodiscard]] Status keepWhole(const Item& item, std::string_view bytes);
  // What a failed transfer of a small file received, kept in its part file for the next attempt
  // to resume from.
  [[nodiscard]] Status keepPartial(const Item& item, std::string_view bytes) const;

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
  // Writes bytes to the item's part file from byte 0 through out, left open. A part file that
  // could not be written whole is removed: nothing half-written passes for bytes held.
  [[nodiscard]] Status writePart(const Item& item, std::string_view bytes, partWriter& out) const;
  // The download folder's path is made once per worker rather than once per file.
  fs::path partOf(std::string_view sha256) const { return partIn(tmpDir_, sha256); }
  void emit(Progress p) const {
    if (run_.Report) run_.Report(std::move(p));
  }

  const downloadRun& run_;
  HttpClient* const http_;
  progressTracker& tracker_;
  const size_t count_;
  const fs::path tmpDir_;
  // Complete part files set on their way to stable storage, still open.
  std::vector<platform::File> unflushed_;
  // keepWhole's: one hashing context for every small file rather than one set up for each.
  Sha256 wholeDigest_;
};

// The pieces of a download run that its phases share.
struct runShared {
  const downloadRun& run;
  const Plan& plan;
  const std::vector<job>& jobs;
  progressTracker& tracker;
  // Records a failure for good and stops the run.
  std::function<void(Error)> fail;
};

// A job for the workers: one not tried yet, or a small file whose first attempt failed.
struct pending {
  size_t job = 0;
  std::optional<Error> failedOnce;
};

// Files from the small files' transfers to their writer.
struct arrival {
  size_t job = 0;
  std::string bytes;             // all that was received
  std::optional<Error> failure;  // none when bytes are the whole file
};

// Hands received files from the transfer threads to the writer in batches: the writer takes all
// that has arrived at once, and a sleeping writer is woken only once a batch is worth it, so a
// steady stream of small files costs no wake-up per file. A transfer thread waits while a full
// load is waiting for the writer, which bounds the memory however slow the disk.
class arrivals {
 public:
  void put(arrival a) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return bytes_ < kMaxBytes; });
    bytes_ += a.bytes.size();
    items_.push_back(std::move(a));
    if (items_.size() >= kBatch || bytes_ >= kMaxBytes / 2) arrived_.notify_one();
  }
  // Everything handed over since the last take; false once closed and nothing is left.
  bool take(std::vector<arrival>& out) {
    out.clear();
    std::unique_lock lock(mu_);
    arrived_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return false;
    out.swap(items_);
    bytes_ = 0;
    room_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    arrived_.notify_all();
  }

 private:
  static constexpr size_t kMaxBytes = 1 << 20;
  static constexpr size_t kBatch = 32;
  std::mutex mu_;
  std::condition_variable arrived_;  // something was put, or close was called
  std::condition_variable room_;     // the writer took what waited
  std::vector<arrival> items_;       // guarded by mu_
  size_t bytes_ = 0;                 // guarded by mu_: what items_ holds
  bool closed_ = false;              // guarded by mu_
};

// Small files: up to this size a file is fetched whole into memory. Their transfers run on one
// thread per core, up to Concurrency, each driving its share of them together
// (HttpClient::RunMany), and one more thread hashes and writes them all. With a thread per
// transfer, each of them wrote, hashed and slept once for every response, and at thousands of
// small files those sleeps and wake-ups, ours and the server's, weighed as much as the transfers;
// with one thread for all of them, that thread was the one core every file waited for.
constexpr int64_t kWholeFileBytes = 256 << 10;

// Fetches the jobs listed in whole, each in one attempt. Returns those whose attempt failed, for
// the workers to go on with; when one attempt is all a file has, its failure is for good.
std::vector<pending> fetchWhole(std::stop_token stop, const runShared& in,
                                const std::vector<size_t>& whole);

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

  // The child token stops the workers and every transfer when one file fails for good; the
  // caller's cancellation reaches it through the link.
  std::stop_source child;
  std::stop_callback link(stop, [&child] { child.request_stop(); });
  const std::stop_token token = child.get_token();

  std::mutex errMu;
  std::vector<Error> errors;  // guarded by errMu; the first entry is the first failure
  // The first failure ends the run: the other workers stop at their next look at the token.
  const runShared in{run, plan, jobs, tracker, [&](Error err) {
                       {
                         std::lock_guard lock(errMu);
                         errors.push_back(std::move(err));
                       }
                       child.request_stop();
                     }};

  // Small files not begun by an earlier run go first, fetched whole; the workers take the rest.
  std::vector<size_t> whole;
  std::vector<pending> rest;
  for (size_t k = 0; k < jobs.size(); ++k) {
    const int64_t size = plan.Download[jobs[k].index].File.Size;
    if (!jobs[k].partAtStart && size > 0 && size <= kWholeFileBytes && size < run.HashThreadFrom) {
      whole.push_back(k);
    } else {
      rest.push_back({k, std::nullopt});
    }
  }
  if (!whole.empty()) {
    auto retries = fetchWhole(token, in, whole);
    rest.insert(rest.begin(), std::make_move_iterator(retries.begin()),
                std::make_move_iterator(retries.end()));
  }

  const size_t count = plan.Download.size();
  const size_t workers =
      token.stop_requested() ? 0 : std::min<size_t>(rest.size(), std::max(1, run.Concurrency));
  // Workers take the jobs in order, each the next one nobody has taken: a counter rather than a
  // queue filled by a thread of its own, whose hand-overs cost sleeps and wake-ups.
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      // A client of the worker's own with the run's settings: its connection serves this
      // worker's transfers alone, so no transfer waits for a lock on a connection cache shared
      // with the other workers, a wait that at thousands of small files cost several sleeps and
      // wake-ups per file.
      HttpClient http(run.HTTP->options());
      fetcher one(run, &http, tracker, count);
      for (size_t k = next++; k < rest.size() && !token.stop_requested(); k = next++) {
        const job& j = jobs[rest[k].job];
        if (auto st = one.fetch(token, plan.Download[j.index], j.index, j.partAtStart,
                                rest[k].failedOnce);
            !st) {
          return in.fail(st.error());
        }
        if (j.sharedBytes > 0) tracker.add(j.sharedBytes);
      }
      if (token.stop_requested()) return;
      if (auto st = one.flushCompleted(); !st) in.fail(st.error());
    });
  }
  for (auto& t : pool) t.join();
  const bool cancelled = child.stop_requested();
  child.request_stop();

  if (!errors.empty()) return Fail(errors.front());
  if (cancelled) return Fail(ErrCancelled);
  return {};
}

namespace {

Status fetcher::fetch(std::stop_token stop, const Item& item, size_t index, bool partAtStart,
                      const std::optional<Error>& failedOnce) {
  const int attempts = std::max(1, run_.MaxAttempts);
  for (int i = 0;;) {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    // A failed attempt may have left part of the file.
    auto st = i == 0 && failedOnce ? Status(Fail(*failedOnce))
                                   : fetchOnce(stop, item, index, i, partAtStart || i > 0);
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
      return Fail(answered(f, head));
    }
    if (opened && f.Size - held >= run_.HashThreadFrom) sink.emplace(out, digest);
    return opened;
  };
  auto onBody = [&](std::span<const char> piece) -> Status {
    const size_t n = fitting(f, held, piece.size());
    if (n > 0) {
      if (sink) {
        if (auto st = sink->put(piece.first(n)); !st) return st;
      } else {
        if (auto st = out.write(piece.data(), n); !st) return st;
        digest.Update(std::string_view(piece.data(), n));
      }
      held += static_cast<int64_t>(n);
      received(f, index, static_cast<int64_t>(n), attempt);
    }
    if (n < piece.size()) return Fail(sentTooMuch(f));
    return {};
  };

  auto res = http_->Get(req, stop, onHead, onBody);
  const Status sunk = sink ? sink->close() : Status{};
  const bool whole = res && sunk && held == f.Size;
  platform::File complete;
  if (whole) {
    complete = out.startFlush();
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
    unflushed_.push_back(std::move(complete));
    if (unflushed_.size() >= kFlushGroup) return flushCompleted();
  }
  return st;
}

void fetcher::received(const manifest::File& f, size_t index, int64_t n, int attempt) const {
  const auto s = tracker_.add(n);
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

Status fetcher::writePart(const Item& item, std::string_view bytes, partWriter& out) const {
  const fs::path part = partOf(item.File.SHA256);
  Status st = out.open(part, false);
  if (st) st = out.write(bytes.data(), bytes.size());
  if (!st) static_cast<void>(platform::RemoveNoFollow(part));
  return st;
}

Status fetcher::keepWhole(const Item& item, std::string_view bytes) {
  wholeDigest_.Update(bytes);
  const std::string digest = wholeDigest_.HexDigest();
  if (auto st = finishPart(item, digest, static_cast<int64_t>(bytes.size())); !st) return st;
  partWriter out;
  if (auto st = writePart(item, bytes, out); !st) return st;
  unflushed_.push_back(out.startFlush());
  if (unflushed_.size() >= kFlushGroup) return flushCompleted();
  return {};
}

Status fetcher::keepPartial(const Item& item, std::string_view bytes) const {
  partWriter out;
  if (auto st = writePart(item, bytes, out); !st) return st;
  return out.close();
}

std::vector<pending> fetchWhole(std::stop_token stop, const runShared& in,
                                const std::vector<size_t>& whole) {
  const downloadRun& run = in.run;
  const size_t count = in.plan.Download.size();
  const int attempts = std::max(1, run.MaxAttempts);

  std::mutex retryMu;
  std::vector<pending> retries;  // guarded by retryMu
  auto failedOnce = [&](size_t k, Error err) {
    const manifest::File& f = in.plan.Download[in.jobs[k].index].File;
    if (attempts <= 1) return in.fail(Wrapf(err, "{}: {}", f.Path, err));
    std::lock_guard lock(retryMu);
    retries.push_back({k, std::move(err)});
  };

  // The writer keeps on until the transfers end, cancelled or not: what arrived whole is worth
  // its part file, and a cut transfer's bytes are what the next attempt resumes from.
  arrivals queue;
  std::thread writer([&] {
    fetcher disk(run, nullptr, in.tracker, count);
    std::vector<arrival> batch;
    while (queue.take(batch)) {
      for (arrival& a : batch) {
        const job& j = in.jobs[a.job];
        const Item& item = in.plan.Download[j.index];
        const auto n = static_cast<int64_t>(a.bytes.size());
        const Status kept = a.failure ? (n > 0 ? disk.keepPartial(item, a.bytes) : Status{})
                                      : disk.keepWhole(item, a.bytes);
        // Nothing of it is held then: the next attempt starts from zero.
        if (!kept) in.tracker.add(-n);
        if (a.failure || !kept) {
          const Error err = a.failure ? *a.failure : kept.error();
          if (!Is(err, ErrRequestCancelled)) failedOnce(a.job, err);
          continue;
        }
        if (j.sharedBytes > 0) in.tracker.add(j.sharedBytes);
      }
    }
    if (stop.stop_requested()) return;
    if (auto st = disk.flushCompleted(); !st) in.fail(st.error());
  });

  const fetcher net(run, nullptr, in.tracker, count);
  std::atomic<size_t> taken{0};
  const HttpJobSource next = [&]() -> std::optional<HttpJob> {
    const size_t at = taken++;
    if (at >= whole.size()) return std::nullopt;
    const size_t k = whole[at];
    const size_t index = in.jobs[k].index;
    const manifest::File& f = in.plan.Download[index].File;
    auto got = std::make_shared<std::string>();
    got->reserve(static_cast<size_t>(f.Size));
    HttpJob job;
    job.Request.Url = run.Manifest->BlobURL(f);
    job.OnHead = [&f](const HttpResponseHead& head) -> Status {
      // 206 without a range asked for starts at byte 0 all the same.
      if (head.Status == 200 || head.Status == 206) return {};
      return Fail(answered(f, head));
    };
    job.OnBody = [&net, &f, got, index](std::span<const char> piece) -> Status {
      const size_t n = fitting(f, static_cast<int64_t>(got->size()), piece.size());
      got->append(piece.data(), n);
      if (n > 0) net.received(f, index, static_cast<int64_t>(n), 0);
      if (n < piece.size()) return Fail(sentTooMuch(f));
      return {};
    };
    job.OnDone = [&queue, &f, got, k](Result<HttpResponseHead> r) {
      std::optional<Error> failure;
      if (!r) {
        failure = r.error();
      } else if (static_cast<int64_t>(got->size()) != f.Size) {
        failure = NewHashMismatch(f.Path, f.SHA256, "short read");
      }
      queue.put({k, std::move(*got), std::move(failure)});
    };
    return job;
  };
  // Each transfer thread has a client of its own, so that none waits for a lock on another's
  // connections. The calling thread is the first; a cancelled batch is seen by the caller through
  // its token.
  const int concurrency = std::max(1, run.Concurrency);
  const int threads =
      std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, concurrency);
  auto share = [&](int t) { return concurrency / threads + (t < concurrency % threads ? 1 : 0); };
  std::vector<std::thread> drivers;
  for (int t = 1; t < threads; ++t) {
    drivers.emplace_back([&, t] {
      HttpClient own(run.HTTP->options());
      static_cast<void>(own.RunMany(stop, share(t), next));
    });
  }
  HttpClient http(run.HTTP->options());
  static_cast<void>(http.RunMany(stop, share(0), next));
  for (auto& d : drivers) d.join();
  queue.close();
  writer.join();
  return retries;
}

Status fetcher::flushCompleted() {
  Status st;
  for (auto& f : unflushed_) {
    if (st) st = f.Sync();
    f.Close();
  }
  unflushed_.clear();
  return st;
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

#include "patch/download_part.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/cancel.hpp"
#include "base/sys_error.hpp"
#include "net/http_failure.hpp"
#include "patch/delta_source.hpp"
#include "patch/log.hpp"
#include "patch/part_source.hpp"
#include "platform/links.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

namespace {

// Deletes a part file that is being given up and takes its length off the held count.
void discardPart(const fs::path& part, progressTracker& tracker) {
  if (auto n = partLength(part)) tracker.add(-*n);
  static_cast<void>(platform::RemoveNoFollow(part));
}

double seconds(std::chrono::milliseconds d) {
  return std::chrono::duration<double>(d).count();
}

void logDelta(const manifest::File& f, int64_t held, const deltaOutcome& d) {
  if (!d.Used) {
    patchLog().Printf("download: {}; fetching it whole", d.Why);
    return;
  }
  patchLog().Printf(
      "download: {}: {} of {} B found in local copies, {} B held, fetching {} B and {} B of its "
      "chunk index in {} request(s)",
      f.Path, d.CopyBytes, f.Size, held, d.FetchBytes, d.IndexBytes, d.Requests);
}

}  // namespace

std::optional<int64_t> partLength(const fs::path& part) {
  if (platform::EntryKindOf(part).value_or(platform::EntryKind::Missing) !=
      platform::EntryKind::File) {
    return std::nullopt;
  }
  auto st = statFile(part);
  return st ? std::optional<int64_t>(st->Size) : std::nullopt;
}

size_t fitting(const manifest::File& f, int64_t held, size_t piece) {
  const int64_t room = f.Size - held;
  return static_cast<int64_t>(piece) > room ? static_cast<size_t>(std::max<int64_t>(room, 0))
                                            : piece;
}

// One attempt's bytes on their way into the part file: appended after the held ones (whose
// digest is already taken) or, when the source starts over, written from byte 0; a large file's
// hashed on a second thread. Counts and reports every byte it keeps.
class fetcher::incoming final : public partSink {
 public:
  incoming(const runShared& in, const manifest::File& f, size_t index, int attempt, fs::path part,
           Sha256& digest, int64_t held)
      : in_(in),
        f_(f),
        index_(index),
        attempt_(attempt),
        part_(std::move(part)),
        digest_(digest),
        held_(held) {}
  incoming(const incoming&) = delete;
  incoming& operator=(const incoming&) = delete;
  // Copies planned but not made (the attempt ended first) are fetched after all, by another
  // attempt or whole.
  ~incoming() override {
    if (reusePending_ > 0) in_.feed.planReuse(-reusePending_);
  }

  int64_t held() const override { return held_; }

  void restart() override {
    patchLog().Printf(
        "download: {}: the server ignored the range and sends the file from its start", f_.Path);
    in_.tracker.add(-held_);
    digest_ = Sha256();
    held_ = 0;
  }

  Status begin() override {
    if (auto st = out_.open(part_, held_ > 0); !st) return st;
    if (f_.Size - held_ >= in_.run.HashThreadFrom) sink_.emplace(out_, digest_);
    return {};
  }

  Status put(std::span<const char> piece) override { return keep(piece, false); }
  Status putCopied(std::span<const char> piece) override { return keep(piece, true); }

  void reusing(int64_t n) override {
    reusePending_ += n;
    in_.feed.planReuse(n);
  }

  // Waits for the second thread's hashing; the first write failure, if any.
  Status endHashing() { return sink_ ? sink_->close() : Status{}; }
  partWriter& out() { return out_; }

 private:
  Status keep(std::span<const char> piece, bool copied) {
    const size_t n = fitting(f_, held_, piece.size());
    if (n > 0) {
      if (sink_) {
        if (auto st = sink_->put(piece.first(n)); !st) return st;
      } else {
        if (auto st = out_.write(piece.data(), n); !st) return st;
        digest_.Update(std::string_view(piece.data(), n));
      }
      held_ += static_cast<int64_t>(n);
      if (copied) {
        const int64_t planned = std::min(reusePending_, static_cast<int64_t>(n));
        reusePending_ -= planned;
        in_.feed.copied(f_.Path, index_, static_cast<int64_t>(n), attempt_);
      } else {
        in_.feed.received(f_.Path, index_, static_cast<int64_t>(n), attempt_);
      }
    }
    if (n < piece.size()) return Fail(sentTooMuch(f_));
    return {};
  }

  const runShared& in_;
  const manifest::File& f_;
  const size_t index_;
  const int attempt_;
  const fs::path part_;
  Sha256& digest_;
  int64_t held_;
  int64_t reusePending_ = 0;  // of what reusing announced, not copied yet
  partWriter out_;
  std::optional<pieceSink> sink_;  // declared after out_: it ends before it
};

Status fetcher::fetch(std::stop_token stop, const Item& item, size_t index, bool partAtStart,
                      const std::optional<failedAttempt>& failedOnce) {
  const manifest::File& f = item.File;
  DownloadAttempts tries(in_.run.MaxAttempts);
  // Copying from local copies and fetching the rest in ranges, until that goes wrong once in a
  // way another try would repeat; from then on the file comes whole.
  bool delta = true;
  for (bool first = true;; first = false) {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    heldBytes bytes;
    Status st;
    bool usedDelta = false;
    if (first && failedOnce) {
      st = Fail(failedOnce->err);
      bytes.after = failedOnce->kept;
    } else {
      // A failed attempt may have left part of the file.
      st = fetchOnce(stop, item, index, tries.Failures(), partAtStart || !first, delta, bytes,
                     usedDelta);
    }
    const auto [before, after] = bytes;
    if (st) return {};
    const Error err = st.error();
    if (Is(err, ErrCancelled) || Is(err, ErrRequestCancelled)) return Fail(ErrCancelled);
    const bool mismatch = As<HashMismatchError>(err) != nullptr;
    if (mismatch) discardPart(partOf(f.SHA256), in_.tracker);
    // Another attempt would meet the same full disk; what the part file holds stays for the
    // sync after the player has made room.
    if (Is(err, ErrDiskFull)) return Fail(Wrapf(err, "{}: {}", f.Path, err));
    if (usedDelta && (mismatch || As<deltaRefused>(err) != nullptr)) {
      // Not the file's failure but the way it was put together: the whole blob is asked for at
      // once, from what is held on, and the attempt is not counted.
      patchLog().Printf("download: {}; fetching the rest of it whole", err);
      delta = false;
      continue;
    }
    const auto next = tries.Failed(err, before, after, !mismatch, in_.run.Retry);
    const int failures = tries.Failures(), attempts = tries.Attempts();
    if (next.GiveUp) {
      patchLog().Printf("download: {}: attempt {} of {} failed: {}; giving up", f.Path, failures,
                        attempts, err);
      return Fail(Wrapf(err, "{}: {}", f.Path, err));
    }
    const auto pause = next.Pause;
    const std::string asked = next.RetryAfter ? fmt::format(" (the server asked to wait {:.0f} s)",
                                                            seconds(*next.RetryAfter))
                                              : "";
    if (next.Further) {
      patchLog().Printf(
          "download: {}: the transfer ended at {} of {} B: {}; going on in {:.1f} s{}", f.Path,
          after, f.Size, err, seconds(pause), asked);
    } else {
      patchLog().Printf("download: {}: attempt {} of {} failed: {}; trying again in {:.1f} s{}",
                        f.Path, failures, attempts, err, seconds(pause), asked);
    }
    in_.feed.waiting(f.Path, index, failures, progressTracker::Clock::now() + pause);
    const bool waited = in_.run.RetryPause(pause, stop);
    in_.feed.waited(index);
    if (!waited) return Fail(ErrCancelled);
  }
}

Status fetcher::fetchOnce(std::stop_token stop, const Item& item, size_t index, int attempt,
                          bool lookFirst, bool tryDelta, heldBytes& bytes, bool& usedDelta) {
  const manifest::File& f = item.File;
  const fs::path part = partOf(f.SHA256);
  Sha256 digest;

  if (f.Size == 0) {
    // An empty file is its own complete part file; there is nothing to ask the server for.
    partWriter out;
    if (auto st = out.open(part, false); !st) return st;
    if (auto st = finishPart(item, Sha256Digest(digest.Digest()), 0); !st) return st;
    return keepDurable(in_, out.done(), 0);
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
        if (held != *length) in_.tracker.add(held - *length);
      } else {
        discardPart(part, in_.tracker);
        digest = Sha256();
      }
    } else {
      discardPart(part, in_.tracker);
    }
  }
  bytes.before = bytes.after = held;
  if (held == f.Size) {
    // Left by an earlier run, which may have ended before making it durable.
    if (auto st = finishPart(item, Sha256Digest(digest.Digest()), std::nullopt); !st) return st;
    return keepDurable(in_, part, held);
  }
  if (held > 0) patchLog().Printf("download: {}: resuming from {} of {} B", f.Path, held, f.Size);

  incoming sink(in_, f, index, attempt, part, digest, held);
  blobSource blob(*in_.run.Manifest, *http_);
  std::optional<deltaSource> delta;
  if (tryDelta && f.Size >= chunk::kIndexFromBytes) {
    if (auto seeds = seedsOf(in_.run.InstallDir, f); !seeds.empty()) {
      delta.emplace(*in_.run.Manifest, *http_, std::move(seeds), part);
    }
  }
  partSource& source = delta ? static_cast<partSource&>(*delta) : blob;
  const Status filled = source.fill(stop, f, sink);
  if (delta) {
    usedDelta = delta->outcome().Used;
    logDelta(f, held, delta->outcome());
  }
  const Status sunk = sink.endHashing();
  bytes.after = sink.held();
  const bool whole = filled && sunk && sink.held() == f.Size;
  platform::File complete;
  if (whole) {
    complete = sink.out().startFlush();
  } else {
    static_cast<void>(sink.out().close());
  }
  if (!filled) {
    if (stop.stop_requested() || Is(filled.error(), ErrRequestCancelled)) {
      return Fail(ErrCancelled);
    }
    return filled;
  }
  if (!sunk) return sunk;
  // An answer that ended early is the server's or the network's fault, not the file's: what came
  // stays for the next attempt.
  if (!whole) return Fail(endedEarly(f, sink.held()));
  // Every byte of the part file went through this attempt's handle: from 0 after a truncating
  // open, or appended to the held bytes that were hashed from the file.
  if (auto st = finishPart(item, Sha256Digest(digest.Digest()), sink.held()); !st) return st;
  return keepDurable(in_, std::move(complete), f.Size);
}

Status fetcher::writePart(const Item& item, std::string_view bytes, partWriter& out) const {
  const fs::path part = partOf(item.File.SHA256);
  Status st = out.open(part, false);
  if (!st) return st;
  st = out.write(bytes.data(), bytes.size());
  // What a full disk let in is a true prefix of the file and is held for the next run to go on
  // from; after any other failure the file's content is not known and it goes.
  if (!st && !Is(st.error(), ErrDiskFull)) static_cast<void>(platform::RemoveNoFollow(part));
  return st;
}

Status fetcher::keepWhole(const Item& item, std::string_view bytes) {
  wholeDigest_.Update(bytes);
  const Sha256Digest digest(wholeDigest_.Digest());
  if (auto st = finishPart(item, digest, static_cast<int64_t>(bytes.size())); !st) return st;
  partWriter out;
  if (auto st = writePart(item, bytes, out); !st) return st;
  return keepDurable(in_, out.done(), static_cast<int64_t>(bytes.size()));
}

Status fetcher::keepPartial(const Item& item, std::string_view bytes) const {
  partWriter out;
  if (auto st = writePart(item, bytes, out); !st) return st;
  return out.close();
}

Status fetcher::finishPart(const Item& item, const Sha256Digest& digest,
                           std::optional<int64_t> length) const {
  const manifest::File& f = item.File;
  if (!length) {
    if (const auto st = statFile(partOf(f.SHA256))) length = st->Size;
  }
  if (length != f.Size) return Fail(NewHashMismatch(f.Path, f.SHA256.Hex(), "short read"));
  if (digest != f.SHA256) return Fail(NewHashMismatch(f.Path, f.SHA256.Hex(), digest.Hex()));
  return {};
}

}  // namespace tl::patch

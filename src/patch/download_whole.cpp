#include "patch/download_whole.hpp"

#include <memory>

#include "base/sys_error.hpp"
#include "patch/download_part.hpp"
#include "patch/part_source.hpp"

namespace tl::patch {

void arrivals::put(arrival a) {
  std::unique_lock lock(mu_);
  room_.wait(lock, [&] { return bytes_ < kMaxBytes; });
  bytes_ += a.bytes.size();
  // A failed file goes back to the lanes through the writer: it must not wait for a batch.
  const bool failed = a.failure.has_value();
  items_.push_back(std::move(a));
  if (failed || hurry_ || items_.size() >= kBatch || bytes_ >= kMaxBytes / 2) {
    arrived_.notify_one();
  }
}

void arrivals::hurry() {
  std::lock_guard lock(mu_);
  hurry_ = true;
  arrived_.notify_one();
}

bool arrivals::take(std::vector<arrival>& out) {
  out.clear();
  std::unique_lock lock(mu_);
  arrived_.wait(lock, [&] { return !items_.empty() || closed_; });
  if (items_.empty()) return false;
  out.swap(items_);
  bytes_ = 0;
  room_.notify_one();
  return true;
}

void arrivals::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  arrived_.notify_all();
}

namespace {

// A small file's failed first attempt ends its job: back in the queue for a lane to go on with,
// or, when one attempt is all a file has, a failure for good. kept: bytes of it in its part file.
void handBack(const runShared& in, size_t k, const Error& err, int64_t kept) {
  const int attempts = std::max(1, in.run.MaxAttempts);
  if (Is(err, ErrRequestCancelled)) {
    in.queue.wholeEnded(std::nullopt);
  } else if (attempts <= 1 || Is(err, ErrDiskFull)) {
    // A full disk ends the run at once: every file after it would meet it as well.
    in.fail(Wrapf(err, "{}: {}", in.plan.Download[in.jobs[k].index].File.Path, err));
    in.queue.wholeEnded(std::nullopt);
  } else {
    in.queue.wholeEnded(pending{k, failedAttempt{err, kept}});
  }
}

}  // namespace

wholeWriter::wholeWriter(const runShared& in) : in_(in), thread_([this] { write(); }) {}

void wholeWriter::finish() {
  queue_.close();
  if (thread_.joinable()) thread_.join();
}

void wholeWriter::write() {
  fetcher disk(in_, nullptr);
  std::vector<arrival> batch;
  while (queue_.take(batch)) {
    for (arrival& a : batch) {
      const job& j = in_.jobs[a.job];
      const Item& item = in_.plan.Download[j.index];
      const auto n = static_cast<int64_t>(a.bytes.size());
      const Status kept = a.failure ? (n > 0 ? disk.keepPartial(item, a.bytes) : Status{})
                                    : disk.keepWhole(item, a.bytes);
      // Only what reached the part file is held for the next attempt.
      const int64_t held =
          kept ? n : partLength(partPath(in_.run.InstallDir, item.File.SHA256)).value_or(0);
      if (!kept) in_.tracker.add(held - n);
      if (a.failure || !kept) {
        handBack(in_, a.job, a.failure ? *a.failure : kept.error(), held);
        continue;
      }
      if (j.sharedBytes > 0) in_.tracker.add(j.sharedBytes);
      in_.queue.wholeEnded(std::nullopt);
    }
  }
}

void fetchWholeWhileNext(std::stop_token stop, const runShared& in, HttpClient& http,
                         wholeWriter& writer) {
  const HttpJobSource next = [&]() -> std::optional<HttpJob> {
    const auto k = in.queue.takeWhole();
    if (!k) return std::nullopt;
    const size_t index = in.jobs[*k].index;
    const manifest::File& f = in.plan.Download[index].File;
    auto got = std::make_shared<std::string>();
    got->reserve(static_cast<size_t>(f.Size));
    HttpJob job;
    job.Request.Url = in.run.Manifest->BlobURL(f);
    job.OnHead = [&f](const HttpResponseHead& head) { return judgeBlobHead(f, head, 0); };
    job.OnBody = [&in, &f, got, index](std::span<const char> piece) -> Status {
      const size_t n = fitting(f, static_cast<int64_t>(got->size()), piece.size());
      got->append(piece.data(), n);
      if (n > 0) in.feed.received(f.Path, index, static_cast<int64_t>(n), 0);
      if (n < piece.size()) return Fail(sentTooMuch(f));
      return {};
    };
    job.OnDone = [&in, &writer, &f, got, k = *k](Result<HttpResponseHead> r) {
      std::optional<Error> failure;
      if (!r) {
        failure = r.error();
      } else if (static_cast<int64_t>(got->size()) != f.Size) {
        failure = endedEarly(f, static_cast<int64_t>(got->size()));
      }
      // With nothing to write, the file goes back at once, before this lane takes another: it
      // stays ahead of the larger files, smallest first.
      if (failure && got->empty()) return handBack(in, k, *failure, 0);
      writer.put({k, std::move(*got), std::move(failure)});
    };
    return job;
  };
  // A cancelled batch is seen by the caller through its token.
  static_cast<void>(http.RunMany(stop, 1, next));
}

}  // namespace tl::patch

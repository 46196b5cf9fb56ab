// Small files fetched whole into memory: a lane's transfers hand what they received to one
// writer thread, which checks and writes them in batches. With a thread per transfer that
// also wrote and hashed, each slept and woke once per response, and at thousands of small files
// those wake-ups weighed as much as the transfers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "net/http.hpp"
#include "patch/download_schedule.hpp"

namespace tl::patch {

// Up to this size a file is fetched whole into memory on its first attempt.
inline constexpr int64_t kWholeFileBytes = 256 << 10;

// A file from a transfer to the writer.
struct arrival {
  size_t job = 0;
  std::string bytes;             // all that was received
  std::optional<Error> failure;  // none when bytes are the whole file
};

// Hands received files from the transfers to the writer in batches: the writer takes all that
// has arrived at once, and a sleeping writer is woken only once a batch is worth it (or a file
// failed and goes back to the lanes), so a steady stream of small files costs no wake-up per file.
// A transfer waits while a full load is waiting for the writer, which bounds the memory however
// slow the disk.
class arrivals {
 public:
  void put(arrival a);
  // Everything handed over since the last take; false once closed and nothing is left.
  bool take(std::vector<arrival>& out);
  void close();
  // From now on every file is handed over at once: a lane waits for what the writer holds.
  void hurry();

 private:
  static constexpr size_t kMaxBytes = 1 << 20;
  static constexpr size_t kBatch = 32;
  std::mutex mu_;
  std::condition_variable arrived_;  // something was put, or close was called
  std::condition_variable room_;     // the writer took what waited
  std::vector<arrival> items_;       // guarded by mu_
  size_t bytes_ = 0;                 // guarded by mu_: what items_ holds
  bool closed_ = false;              // guarded by mu_
  bool hurry_ = false;               // guarded by mu_
};

// The writer of a run's small files, on a thread of its own from construction until finish. It
// keeps on until finish, cancelled or not: what arrived whole is worth its part file, and a cut
// transfer's bytes are what the next attempt resumes from. Each file it is handed ends its job in
// the queue: done, or back for a lane to go on with.
class wholeWriter {
 public:
  explicit wholeWriter(const runShared& in);
  ~wholeWriter() { finish(); }
  wholeWriter(const wholeWriter&) = delete;
  wholeWriter& operator=(const wholeWriter&) = delete;

  void put(arrival a) { queue_.put(std::move(a)); }
  // A lane has nothing to do but wait for the files the writer holds: they are written at once.
  void hurry() { queue_.hurry(); }
  // Writes what is left and ends the thread; once every transfer has ended.
  void finish();

 private:
  void write();

  const runShared& in_;
  arrivals queue_;
  std::thread thread_;  // last: started once every field above is ready
};

// Fetches small files whole, one transfer at a time on the calling thread, for as long as the
// queue's next job is one.
void fetchWholeWhileNext(std::stop_token stop, const runShared& in, HttpClient& http,
                         wholeWriter& writer);

}  // namespace tl::patch

// Writing a part file: the plain writer every download uses, and for a large file the two-thread
// split that hashes on one core what the other receives and writes.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "base/error.hpp"
#include "platform/file.hpp"

namespace tl::patch {

// A part file opened for writing, closed on every way out. Never written through a link: the
// download folder lies in the install folder, where anyone may have planted one.
class partWriter {
 public:
  [[nodiscard]] Status open(const std::filesystem::path& path, bool append) {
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

  // A complete large part file is set on its way to stable storage, so that its bytes go out
  // while the transfers go on, and handed over open for the run's batch flush (keepDurable).
  platform::File startFlush() {
    if (f_.IsOpen()) f_.StartFlush();
    return std::move(f_);
  }

  // A complete small part file, handed over as it is: the batch's flush writes it out with the
  // others in one go, where setting off each by itself cost a small write apiece.
  platform::File done() { return std::move(f_); }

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

}  // namespace tl::patch

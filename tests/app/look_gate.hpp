// Takes the place of the wait before the launcher's own looks at the server, so that a test
// decides when a look for a new release runs. The looks again while offline never come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

#include "patch/download.hpp"

namespace tl::app::test {

// Any thread; mu_ guards every field.
class LookGate {
 public:
  // Waits at least this long are the looks for a new release; shorter ones are the offline ones.
  static constexpr std::chrono::minutes kResting{30};

  patch::Pause pause() {
    return [this](std::chrono::milliseconds d, std::stop_token stop) {
      std::unique_lock lock(mu_);
      if (d < kResting) return false;
      waits_.push_back(d);
      changed_.notify_all();
      if (!holding_) return false;
      ++waiting_;
      const bool passed = changed_.wait(lock, stop, [&] { return passes_ > 0; });
      --waiting_;
      if (!passed) return false;
      --passes_;
      return true;
    };
  }
  // From now on a look for a new release waits here until pass() or its cancel; before, it
  // never runs.
  void hold() {
    std::lock_guard lock(mu_);
    holding_ = true;
  }
  // Lets one waiting look run.
  void pass() {
    std::lock_guard lock(mu_);
    ++passes_;
    changed_.notify_all();
  }
  // How many looks for a new release were scheduled, and how long each was to wait.
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  bool waiting() const {
    std::lock_guard lock(mu_);
    return waiting_ > 0;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::vector<std::chrono::milliseconds> waits_;
  bool holding_ = false;
  int passes_ = 0;
  int waiting_ = 0;
};

}  // namespace tl::app::test

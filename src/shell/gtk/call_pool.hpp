// The threads on which the desktop window runs the page's calls, so that a slow call never
// stalls the window and several calls can run at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tl::shell {

// Submit and Stop from the GTK main thread; the workers take jobs under mu_, which guards
// jobs_ and stopping_.
class CallPool {
 public:
  explicit CallPool(size_t threads);
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  void Submit(std::function<void()> job);
  // Destroys the jobs not yet started on the calling thread and waits for the running ones.
  void Stop();

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tl::shell

// Hands work from any thread to the thread that owns the window, which alone may touch the window
// and the web view.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace tl::shell {

// Post from any thread; RunPending and Close on the window's thread. mu_ guards every field.
class UiQueue {
 public:
  // Asks the window's thread to call RunPending soon (a posted window message); false when the
  // request could not be made. Called under the queue's lock, so it must not block.
  using Wake = std::function<bool()>;

  explicit UiQueue(Wake wake) : wake_(std::move(wake)) {}
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // Queues task behind the ones posted before it; false once the queue is closed, and then the
  // task is dropped. One wake request stands for any number of tasks, so a busy controller never
  // floods the window's message queue.
  bool Post(std::function<void()> task);

  // Runs the tasks queued so far, in order; tasks they post wait for the next wake.
  void RunPending();

  // Drops what is still queued and refuses later tasks.
  void Close();

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool woken_ = false;
  bool closed_ = false;
  Wake wake_;
};

}  // namespace tl::shell

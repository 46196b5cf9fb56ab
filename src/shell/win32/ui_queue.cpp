#include "shell/win32/ui_queue.hpp"

namespace tl::shell {

bool UiQueue::Post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  // A failed wake is tried again by the next post rather than leaving the flag set for good.
  if (!woken_) woken_ = wake_();
  return true;
}

void UiQueue::RunPending() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(mu_);
    now.swap(tasks_);
    woken_ = false;
  }
  for (auto& task : now) task();
}

void UiQueue::Close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // Destroyed outside the lock: a task's captures may post again.
}

}  // namespace tl::shell

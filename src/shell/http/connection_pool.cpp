#include "shell/http/connection_pool.hpp"

namespace tl::shell {
namespace {

thread_local bool tRefusing = false;

}  // namespace

ConnectionPool::ConnectionPool(ConnectionTable& table, size_t threads)
    : table_(table), maxThreads_(threads) {}

ConnectionPool::~ConnectionPool() {
  shutdown();
}

bool ConnectionPool::Refusing() {
  return tRefusing;
}

// The job still runs, so that the library's own code closes its socket; it sees Refusing and
// serves nothing.
void ConnectionPool::Refuse(std::function<void()>& fn) {
  tRefusing = true;
  fn();
  tRefusing = false;
}

void ConnectionPool::enqueue(std::function<void()> fn) {
  {
    std::unique_lock lock(mu_);
    bool full = !stopping_ && idle_ <= jobs_.size() && threads_.size() >= maxThreads_;
    // As many may wait for a thread as there are threads: each of them has cut off a
    // waiting connection, or found none and waits for a request to finish.
    if (stopping_ || (full && jobs_.size() >= maxThreads_)) {
      lock.unlock();
      Refuse(fn);
      return;
    }
    jobs_.push_back(std::move(fn));
    // With no waiting connection to cut off, the next one done with its request gives way.
    if (full && !table_.CutOffOneWaiting()) table_.Queued(++starved_);
    if (idle_ < jobs_.size() && threads_.size() < maxThreads_) {
      threads_.emplace_back([this] { Work(); });
    }
  }
  cv_.notify_one();
}

void ConnectionPool::shutdown() {
  std::deque<std::function<void()>> unserved;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    unserved.swap(jobs_);
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& fn : unserved) Refuse(fn);
  table_.Stop();
  for (auto& t : threads) t.join();
}

void ConnectionPool::Work() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;
    std::function<void()> fn = std::move(jobs_.front());
    jobs_.pop_front();
    if (starved_ > 0) table_.Queued(--starved_);
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace tl::shell

#include "shell/http/connection_pool.hpp"

namespace tl::shell {
namespace {

thread_local bool tRefusing = false;
thread_local uint64_t tAccepted = 0;

}  // namespace

ConnectionPool::ConnectionPool(ConnectionTable& table, size_t threads, size_t queue)
    : table_(table), maxThreads_(threads), maxQueued_(queue) {}

ConnectionPool::~ConnectionPool() {
  shutdown();
}

bool ConnectionPool::Refusing() {
  return tRefusing;
}

uint64_t ConnectionPool::Accepted() {
  return tAccepted;
}

// The job still runs, so that the library's own code closes its socket; it sees Refusing and
// serves nothing.
void ConnectionPool::Refuse(std::function<void()>& fn) {
  tRefusing = true;
  fn();
  tRefusing = false;
}

size_t ConnectionPool::Unmet() const {
  size_t coming = idle_ + starting_ + (maxThreads_ - threads_.size());
  return jobs_.size() > coming ? jobs_.size() - coming : 0;
}

void ConnectionPool::enqueue(std::function<void()> fn) {
  std::function<void()> dropped;
  {
    std::unique_lock lock(mu_);
    if (stopping_) {
      lock.unlock();
      Refuse(fn);
      return;
    }
    if (threads_.size() >= maxThreads_ && Unmet() >= maxQueued_) {
      dropped = std::move(jobs_.front().Run);
      jobs_.pop_front();
    }
    // The library accepts on one thread, so this is the order the connections came in.
    jobs_.push_back({std::move(fn), table_.NextArrival()});
    if (jobs_.size() > idle_ + starting_ && threads_.size() < maxThreads_) {
      ++starting_;
      threads_.emplace_back([this] { Work(); });
    }
    table_.Unmet(Unmet());
  }
  cv_.notify_one();
  if (dropped) Refuse(dropped);
}

void ConnectionPool::shutdown() {
  std::deque<Job> unserved;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    unserved.swap(jobs_);
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (Job& job : unserved) Refuse(job.Run);
  table_.Stop();
  for (auto& t : threads) t.join();
}

void ConnectionPool::Work() {
  std::unique_lock lock(mu_);
  --starting_;
  while (true) {
    ++idle_;
    // A thread back from its connection takes one of the queued ones.
    if (!jobs_.empty()) table_.Unmet(Unmet());
    cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    tAccepted = job.Accepted;
    job.Run();
    lock.lock();
  }
}

}  // namespace tl::shell

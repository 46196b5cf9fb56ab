// The threads of the browser shell: one per connection being served, up to a fixed number. The
// HTTP library hands every accepted connection to this queue; when no thread is free, the
// connection that has waited longest without sending a request is cut off to make one free. The
// table is told how many queued connections no free thread will take, and cuts off as many. Past
// a bound the one queued longest is closed unserved, so that a burst of connections that hold on
// cannot shut out the page's next request.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/http/connection_table.hpp"

namespace tl::shell {

// enqueue from the library's accept thread, shutdown from the thread that ran the server; mu_
// guards jobs_, idle_, starting_, stopping_ and threads_, and is taken before the table's lock.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  // table must outlive the pool; queue (at least 1) is how many may wait for a thread.
  ConnectionPool(ConnectionTable& table, size_t threads, size_t queue);
  ~ConnectionPool() override;

  void enqueue(std::function<void()> fn) override;
  // Closes the connections not yet served, ends the waiting ones and joins every thread.
  void shutdown() override;

  // True while a job runs only to close its connection unserved (on the calling thread).
  static bool Refusing();
  // Where the connection of the job on the calling thread stands in the table's order of
  // arrivals.
  static uint64_t Accepted();

 private:
  void Work();
  static void Refuse(std::function<void()>& fn);
  // Under mu_: the queued connections that neither a free thread nor a new one will take.
  size_t Unmet() const;

  ConnectionTable& table_;
  const size_t maxThreads_;
  const size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable cv_;
  struct Job {
    std::function<void()> Run;
    uint64_t Accepted = 0;
  };
  std::deque<Job> jobs_;
  size_t idle_ = 0;
  size_t starting_ = 0;  // threads started that have not yet come to take a job
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tl::shell

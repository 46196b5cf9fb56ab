// The threads of the browser shell: one per connection being served, up to a fixed number. The
// HTTP library hands every accepted connection to this queue; when no thread is free, the
// connection that has waited longest without sending a request is cut off to make one free, and
// a connection that still finds no room is closed unserved rather than queued without end.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/http/connection_table.hpp"

namespace tl::shell {

// enqueue from the library's accept thread, shutdown from the thread that ran the server; mu_
// guards jobs_, idle_, starved_, stopping_ and threads_, and is taken before the table's lock.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  // table must outlive the pool.
  ConnectionPool(ConnectionTable& table, size_t threads);
  ~ConnectionPool() override;

  void enqueue(std::function<void()> fn) override;
  // Closes the connections not yet served, ends the waiting ones and joins every thread.
  void shutdown() override;

  // True while a job runs only to close its connection unserved (on the calling thread).
  static bool Refusing();

 private:
  void Work();
  static void Refuse(std::function<void()>& fn);

  ConnectionTable& table_;
  const size_t maxThreads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;
  size_t starved_ = 0;  // jobs queued when no thread was free nor could be started
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tl::shell

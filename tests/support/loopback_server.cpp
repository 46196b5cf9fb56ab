/*
 * Runs the server's blocking listen loop on its own thread, from start() until stop() joins it.
 */
#include "support/loopback_server.hpp"

#include <chrono>

namespace tl::test {

void LoopbackServer::start() {
  // Binding before the thread starts makes port valid for url().
  port = srv.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::stop() {
  if (!thread_.joinable()) return;
  srv.stop();
  thread_.join();
}

}  // namespace tl::test

// An HTTP server on 127.0.0.1 and a free port for tests; it stops when it goes out of scope.
// Register handlers on `srv` before start().
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace tl::test {

class LoopbackServer {
 public:
  httplib::Server srv;
  int port = 0;

  void start();
  // Closes the listening socket and waits for the server's thread; later calls do nothing. (The
  // library's own stop() may not be called twice: its listening thread can be slow to notice.)
  void stop();
  ~LoopbackServer() { stop(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

 private:
  std::thread thread_;
};

}  // namespace tl::test

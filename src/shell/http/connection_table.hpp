// Every connection the browser shell is serving, and which of them gives way when its threads
// run out. A connection that is only waiting (idle between requests, or still sending a request's
// head) may be cut off for a newcomer, the one that has waited longest first: a page's request
// arrives whole at once, so what waits longest is what holds a thread for nothing. Event streams
// have a cap of their own; a new one ends the oldest.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

#include "shell/http/socket_stream.hpp"

namespace tl::shell {

// One accepted connection. Its owner thread reads and writes stream and endAfterAnswer; the
// table's lock guards the rest.
struct Connection {
  explicit Connection(socket_t sock, std::chrono::milliseconds writeTimeout)
      : stream(sock, writeTimeout) {}

  enum class Stage { Waiting, Serving, Streaming };

  SocketStream stream;
  bool endAfterAnswer = false;  // what is left of the request cannot be told from the next one
  Stage stage = Stage::Waiting;
  SocketStream::Clock::time_point since = SocketStream::Clock::now();
  bool cutOff = false;  // asked to go; it is not asked twice
  std::function<void()> endStream;
};

// Any thread; mu_ guards the list and every connection's stage fields.
class ConnectionTable {
 public:
  explicit ConnectionTable(size_t maxStreams) : maxStreams_(maxStreams) {}

  // The owner thread, around the connection's whole life; Leave before the socket closes.
  void Enter(Connection& c);
  void Leave(Connection& c);
  // Between requests. False once the server stops: the connection should end.
  bool Waiting(Connection& c);
  // A request's head is in.
  void Serving(Connection& c);
  // The request became an event stream; end stops it from any thread (the oldest stream's,
  // when this one is over the cap, is called under the table's lock).
  void Streaming(Connection& c, std::function<void()> end);

  // Cuts off the connection that has waited longest; false when none waits.
  bool CutOffOneWaiting();
  // How many accepted connections wait for a thread; while some do, a connection that is done
  // with its request gives way instead of waiting for another.
  void Queued(size_t connections);
  // From now on every waiting connection ends, those waiting now at once.
  void Stop();

 private:
  std::mutex mu_;
  std::list<Connection*> live_;
  size_t maxStreams_;
  size_t queued_ = 0;
  bool stopped_ = false;
};

}  // namespace tl::shell

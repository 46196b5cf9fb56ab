// Every connection the browser shell is serving, and which of them gives way when its threads
// run out. A connection that is only waiting (idle between requests, or still sending a request's
// head) may be cut off for a newcomer, the one that has waited longest first, and those still
// sending a head only when none is idle: a page's request arrives whole at once, so what waits
// longest is what holds a thread for nothing. Event streams have a cap of their own; a new one
// ends the oldest.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include "shell/http/socket_stream.hpp"

namespace tl::shell {

// One accepted connection. Its owner thread reads and writes stream and endAfterAnswer; the
// table's lock guards the rest.
struct Connection {
  Connection(socket_t sock, std::chrono::milliseconds writeTimeout, uint64_t accepted)
      : stream(sock, writeTimeout), arrival(accepted) {}

  // Waiting for a request, Reading its head, Serving it (the head is in), Streaming events.
  // One just accepted is taken to be sending its first request until it is seen to wait.
  enum class Stage { Waiting, Reading, Serving, Streaming };

  SocketStream stream;
  bool endAfterAnswer = false;  // what is left of the request cannot be told from the next one
  Stage stage = Stage::Reading;
  // Since when it has been waiting or reading: the order in which those are cut off.
  SocketStream::Clock::time_point since = SocketStream::Clock::now();
  bool cutOff = false;      // asked to go; it is not asked twice
  bool forAnother = false;  // cut off to free its thread for a connection waiting for one
  // When the current request came, in the table's order of arrivals: a connection's first
  // request comes with the connection.
  uint64_t arrival;
  bool served = false;  // a request of it has been handled
  std::function<void()> endStream;
};

// Any thread; mu_ guards the list and every connection's stage fields.
class ConnectionTable {
 public:
  // A connection is not cut off for another before it has waited `settle`.
  ConnectionTable(size_t maxStreams, std::chrono::milliseconds settle)
      : maxStreams_(maxStreams), settle_(settle) {}

  // Numbers what arrives in the order it does: connections as they are accepted, and the
  // later requests of a kept-alive connection as they begin. Threads that serve them run in
  // any order, so the order of the streams they start is taken from here.
  uint64_t NextArrival();

  // The owner thread, around the connection's whole life; Leave before the socket closes.
  void Enter(Connection& c);
  void Leave(Connection& c);
  // Before a request that has not begun to arrive, and again once the connection has waited
  // `settle` for it. False once the server stops or the connection should give way: it should
  // end.
  bool Waiting(Connection& c);
  bool Settled(Connection& c);
  // A request has begun to arrive; wholeHead when its head is all here, so that answering it
  // waits on nothing the peer still has to send. False when the connection should end.
  bool Arrived(Connection& c, bool wholeHead);
  // A request's head is in.
  void Serving(Connection& c);
  // The request became an event stream; end stops it from any thread (the oldest stream's,
  // when this one is over the cap, is called under the table's lock).
  void Streaming(Connection& c, std::function<void()> end);

  // How many accepted connections wait for a thread that no free thread will take. For each
  // of them one waiting connection is cut off, the one waiting longest first; when none can be,
  // the next one that can is, as it begins to wait after its answer or has waited `settle`.
  void Unmet(size_t connections);
  // From now on every waiting connection ends, those waiting now at once.
  void Stop();

 private:
  // Under mu_.
  // self: a connection that may give way whatever its age.
  Connection* NextToCut(Connection* self);
  void Relieve(Connection* self);
  static void CutOff(Connection& c);

  std::mutex mu_;
  std::list<Connection*> live_;
  size_t maxStreams_;
  std::chrono::milliseconds settle_;
  size_t unmet_ = 0;
  size_t relieving_ = 0;  // connections cut off for those, whose threads are not back yet
  uint64_t arrivals_ = 0;
  bool stopped_ = false;
};

}  // namespace tl::shell

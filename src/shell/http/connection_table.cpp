/*
 * Keeps the list of live connections and decides, under one lock, which of them must go. A
 * connection's own thread reports its move between waiting, serving and streaming, while the pool
 * asks for a victim when it has no thread left. Choosing one sets its cutOff flag and then wakes
 * it, by a socket interrupt or by its endStream callback.
 */
#include "shell/http/connection_table.hpp"

#include <algorithm>

namespace tl::shell {

void ConnectionTable::Enter(Connection& c) {
  std::lock_guard lock(mu_);
  live_.push_back(&c);
  // Stop walked the list before this connection was in it, so the cut-off happens here.
  if (stopped_) {
    c.cutOff = true;
    c.stream.Interrupt();
  }
}

void ConnectionTable::Leave(Connection& c) {
  std::lock_guard lock(mu_);
  live_.remove(&c);
}

bool ConnectionTable::Waiting(Connection& c) {
  std::lock_guard lock(mu_);
  c.stage = Connection::Stage::Waiting;
  c.since = SocketStream::Clock::now();
  c.endStream = nullptr;
  // With queued_ at 2, the next two connections to get here end and the third may wait.
  if (queued_ > 0 && !c.cutOff) {
    --queued_;
    c.cutOff = true;
  }
  return !stopped_ && !c.cutOff;
}

void ConnectionTable::Queued(size_t connections) {
  std::lock_guard lock(mu_);
  queued_ = connections;
}

void ConnectionTable::Serving(Connection& c) {
  std::lock_guard lock(mu_);
  c.stage = Connection::Stage::Serving;
}

void ConnectionTable::Streaming(Connection& c, std::function<void()> end) {
  std::lock_guard lock(mu_);
  c.stage = Connection::Stage::Streaming;
  c.since = SocketStream::Clock::now();
  c.endStream = std::move(end);
  size_t streams = 0;
  Connection* oldest = nullptr;
  for (Connection* other : live_) {
    // A stream already told to end stays listed until its thread leaves, so it must not count
    // against the cap.
    if (other->stage != Connection::Stage::Streaming || other->cutOff) continue;
    ++streams;
    if (oldest == nullptr || other->since < oldest->since) oldest = other;
  }
  if (streams > maxStreams_ && oldest != nullptr && oldest != &c) {
    oldest->cutOff = true;
    if (oldest->endStream) oldest->endStream();
  }
}

bool ConnectionTable::CutOffOneWaiting() {
  std::lock_guard lock(mu_);
  Connection* oldest = nullptr;
  for (Connection* c : live_) {
    if (c->stage != Connection::Stage::Waiting || c->cutOff) continue;
    if (oldest == nullptr || c->since < oldest->since) oldest = c;
  }
  if (oldest == nullptr) return false;
  oldest->cutOff = true;
  oldest->stream.Interrupt();
  return true;
}

void ConnectionTable::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  for (Connection* c : live_) {
    // A connection in the middle of a request may finish it; its next call to Waiting answers
    // false.
    if (c->stage != Connection::Stage::Waiting) continue;
    c->cutOff = true;
    c->stream.Interrupt();
  }
}

}  // namespace tl::shell

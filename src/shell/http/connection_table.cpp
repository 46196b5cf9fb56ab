#include "shell/http/connection_table.hpp"

#include <algorithm>

namespace tl::shell {

uint64_t ConnectionTable::NextArrival() {
  std::lock_guard lock(mu_);
  return ++arrivals_;
}

void ConnectionTable::Enter(Connection& c) {
  std::lock_guard lock(mu_);
  live_.push_back(&c);
  if (stopped_) {
    c.cutOff = true;
    c.stream.Interrupt();
  }
}

void ConnectionTable::Leave(Connection& c) {
  std::lock_guard lock(mu_);
  live_.remove(&c);
  // Its thread is on its way back to the pool, which counts it from there.
  if (c.forAnother) --relieving_;
}

bool ConnectionTable::Waiting(Connection& c) {
  std::lock_guard lock(mu_);
  c.stage = Connection::Stage::Waiting;
  c.since = SocketStream::Clock::now();
  // One not yet served came with its request and serves it first, so it never picks itself.
  if (!c.cutOff) Relieve(c.served ? nullptr : &c);
  return !stopped_ && !c.cutOff;
}

bool ConnectionTable::Arrived(Connection& c, bool wholeHead) {
  std::lock_guard lock(mu_);
  c.stage = wholeHead ? Connection::Stage::Serving : Connection::Stage::Reading;
  c.since = SocketStream::Clock::now();
  c.endStream = nullptr;
  if (c.served) c.arrival = ++arrivals_;
  return !stopped_ && !c.cutOff;
}

void ConnectionTable::Unmet(size_t connections) {
  std::lock_guard lock(mu_);
  unmet_ = connections;
  Relieve(nullptr);
}

void ConnectionTable::Serving(Connection& c) {
  std::lock_guard lock(mu_);
  c.stage = Connection::Stage::Serving;
  c.served = true;
}

void ConnectionTable::Streaming(Connection& c, std::function<void()> end) {
  std::lock_guard lock(mu_);
  c.stage = Connection::Stage::Streaming;
  c.since = SocketStream::Clock::now();
  c.endStream = std::move(end);
  size_t streams = 0;
  Connection* oldest = nullptr;
  for (Connection* other : live_) {
    if (other->stage != Connection::Stage::Streaming || other->cutOff) continue;
    ++streams;
    if (oldest == nullptr || other->arrival < oldest->arrival) oldest = other;
  }
  // The oldest may be this one, when a request that came earlier began its stream later.
  if (streams > maxStreams_ && oldest != nullptr) {
    oldest->cutOff = true;
    if (oldest->endStream) oldest->endStream();
  }
}

void ConnectionTable::Relieve(const Connection* besides) {
  while (unmet_ > relieving_) {
    Connection* next = NextToCut(besides);
    if (next == nullptr) return;
    CutOff(*next);
    next->forAnother = true;
    ++relieving_;
  }
}

// The oldest of those waiting for a request, else the oldest of those still sending one: a
// request that has begun to come is nearer to being answered.
Connection* ConnectionTable::NextToCut(const Connection* besides) {
  Connection* waiting = nullptr;
  Connection* reading = nullptr;
  for (Connection* c : live_) {
    if (c == besides || c->cutOff) continue;
    Connection** oldest = nullptr;
    if (c->stage == Connection::Stage::Waiting) oldest = &waiting;
    if (c->stage == Connection::Stage::Reading) oldest = &reading;
    if (oldest != nullptr && (*oldest == nullptr || c->since < (*oldest)->since)) *oldest = c;
  }
  return waiting != nullptr ? waiting : reading;
}

void ConnectionTable::CutOff(Connection& c) {
  c.cutOff = true;
  c.stream.Interrupt();
}

void ConnectionTable::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  for (Connection* c : live_) {
    if (c->stage == Connection::Stage::Waiting || c->stage == Connection::Stage::Reading) {
      CutOff(*c);
    }
  }
}

}  // namespace tl::shell
